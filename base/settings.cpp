#include "base/settings.h"

#include "base/ini_file.h"

namespace tavo {

QString Settings::defaultRtsp() {
  return QStringLiteral("rtsp://admin:admin@camera:5445/Stream2/Channel=2");
}

Settings Settings::read(const QString& programPath, const QLocale& locale) {
  Settings s;
  s.programPath = programPath;
  const QString p = QStringLiteral("param");

  const IniFile ini2 = IniFile::load(programPath + QStringLiteral("tavo2.ini"));
  s.percent = ini2.readInteger(p, QStringLiteral("Pixel"), 75);
  s.threshold = ini2.readInteger(p, QStringLiteral("Size"), 3);

  const IniFile ini = IniFile::load(programPath + QStringLiteral("tavo.ini"));
  s.flagDir = ini.readString(p, QStringLiteral("Monitor"), s.flagDir);
  s.modelDir = ini.readString(p, QStringLiteral("Model"), s.modelDir);
  s.workDir = ini.readString(p, QStringLiteral("Work"), s.workDir);
  s.workRadius = ini.readReal(p, QStringLiteral("WorkRadius"), 0.3, locale);
  s.modelRadius = ini.readReal(p, QStringLiteral("ModelRadius"), 0.3, locale);
  s.cascade = ini.readString(p, QStringLiteral("Cascade"), s.cascade);
  s.rtsp = ini.readString(p, QStringLiteral("RTSP"), s.rtsp);
  s.waitTime = ini.readInteger(p, QStringLiteral("WaitTime"), 3000);
  s.soundEnabled = ini.readBool(p, QStringLiteral("SoundEnabled"), false);
  s.camRtsp = ini.readBool(p, QStringLiteral("Cam_RTSP"), false);
  s.exeHide = ini.readBool(p, QStringLiteral("exe_hide"), false);
  s.faceWidth = ini.readInteger(p, QStringLiteral("Facewidth"), 120);
  s.faceHeight = ini.readInteger(p, QStringLiteral("Faceheight"), 120);
  s.webCam = ini.readString(p, QStringLiteral("WebCam"), s.webCam);
  s.antiSpoof = ini.readBool(p, QStringLiteral("AntiSpoof"), false);
  return s;
}

QString Settings::integerText(int v) { return QString::number(v); }

QString Settings::realText(double v, const QLocale& locale) {
  QLocale l = locale;
  l.setNumberOptions(QLocale::OmitGroupSeparator);
  return l.toString(v, 'g', 15);
}

int Settings::wholeNumber(const QString& text) {
  const auto v = IniFile::parseInteger(text.trimmed());
  return v.value_or(0);
}

}  // namespace tavo

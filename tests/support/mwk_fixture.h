// What the Qt tests of the mod share: the support folder as the mod knows it, a configuration
// file written before the mod reads it, and settings stored through the shared configuration.
#pragma once
#include "config.h"
#include "host.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <initializer_list>

namespace mwk_test {

inline const QString supportFolder = QStringLiteral(MWK_SUPPORT_DIR);
inline const QString configPath = QStringLiteral(MWK_SUPPORT_DIR "/config");
inline const QString logPath = QStringLiteral(MWK_SUPPORT_DIR "/morwick.log");

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The support folder with `text` as the whole configuration file, as a user leaves it.
inline bool writeConfig(const QByteArray &text)
{
    return QDir().mkpath(supportFolder) && writeFile(configPath, text);
}

// Stores the settings as the settings page does, which also re-reads the file.
inline bool configure(std::initializer_list<mwk_bool_setting> settings)
{
    return mwk_global_config_set_bools(settings.begin(), settings.size()) == 1;
}

// How many times `message` stands in the mod log.
inline int logCount(const QByteArray &message)
{
    return int(readFile(logPath).count(message));
}

} // namespace mwk_test

/*
 * Loads Qt's translation file and installs it; the translator is a child of the application object
 * and lives as long as that does.
 */
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QString InstallQtTranslation()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString name = QStringLiteral("qtbase_zh_CN");
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(name, folder) && QCoreApplication::installTranslator(translator))
        return {};
    // Otherwise the unused translator would stay with the application until it ends.
    delete translator;
    return folder + QLatin1Char('/') + name + QStringLiteral(".qm");
}

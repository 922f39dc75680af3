#pragma once
// Fixture files of the template tests and scratch files in the test's temporary HOME.

#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace KivoTemplateTest {

inline QString dataPath(const QString& relative) {
    return QStringLiteral(KIVO_TEMPLATE_TEST_DATA "/") + relative;
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Writes `bytes` to a scratch file named `name` and returns its path.
inline QString scratchFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(KivoTest::tempHome()).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

} // namespace KivoTemplateTest

#include "KivoCore/KivoXmlEvents.h"

namespace KivoTemplateTest {

// Runs `read`, which must throw the readers' error of `kind` whose message begins with `start`.
template <typename Read>
void expectParseError(Read read, KivoCore::KivoXmlParseError::Kind kind, const QString& start) {
    try {
        read();
        ADD_FAILURE() << "no error";
    } catch (const KivoCore::KivoXmlParseError& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_TRUE(e.errorDescription().startsWith(start)) << e.what();
    }
}

} // namespace KivoTemplateTest

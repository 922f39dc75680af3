/*
 * Reads a capped XML file into memory and turns XML bytes into handler calls. A caller passes the
 * bytes from readKivoXmlFile to runKivoXml, which returns an error text, or to
 * parseKivoXmlOrThrow, which wraps that text in an exception. Handlers can look up attributes with
 * kivoAttribute.
 */
#include "KivoCore/KivoXmlEvents.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace KivoCore {

// The UTF-8 copy is kept as a member so that the pointer from what() stays valid as long as the
// exception does. It is built from m_message, which must therefore stay declared before it.
KivoXmlParseError::KivoXmlParseError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

std::optional<QByteArray> readKivoXmlFile(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A FIFO or device has no size worth trusting; read at most one byte past the cap.
    const QByteArray bytes = file.read(kMaxKivoXmlFileSize + 1);
    if (bytes.size() > kMaxKivoXmlFileSize || file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

std::optional<QString> runKivoXml(const QByteArray& xml, KivoXmlHandler& handler) {
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            handler.startElement(reader.qualifiedName().toString(), reader.attributes());
            break;
        case QXmlStreamReader::Characters:
            // The view points into the reader's own buffer and is valid only during this call; a
            // handler must copy what it keeps.
            handler.characters(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            handler.endElement(reader.qualifiedName().toString());
            break;
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so the loop ends the same way for good and broken input
    // and only this check tells them apart.
    if (reader.hasError()) return reader.errorString();
    return std::nullopt;
}

void parseKivoXmlOrThrow(const QByteArray& xml, KivoXmlHandler& handler) {
    if (auto error = runKivoXml(xml, handler)) {
        const QString detail = error->isEmpty() ? QStringLiteral("unknown") : *error;
        throw KivoXmlParseError(KivoXmlParseError::Kind::parserFailed, QStringLiteral("XML parse failed: ") + detail);
    }
}

std::optional<QString> kivoAttribute(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
    for (const auto& attribute : attributes) {
        if (attribute.qualifiedName() == name) return attribute.value().toString();
    }
    return std::nullopt;
}

QString kivoNameWithoutExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 does not start an extension: ".xml" stays ".xml", while "a.b.xml" gives
    // "a.b".
    return dot > 0 ? name.left(dot) : name;
}

} // namespace KivoCore

#pragma once
// The event-driven XML reading shared by the template, canvas and package readers: a file is
// loaded whole (capped), then start tags, character data and end tags are handed to a handler
// in document order on the calling thread. Namespaces are not processed: names are the
// qualified names as written ("a:layer" stays "a:layer").

#include <QByteArray>
#include <QString>
#include <QXmlStreamAttributes>
#include <exception>
#include <optional>

namespace KivoCore {

// The error of the three readers: what() is the fixed English message.
class KivoXmlParseError : public std::exception {
public:
    enum class Kind { parserFailed, cannotOpen };
    KivoXmlParseError(Kind kind, QString message);
    Kind kind() const { return m_kind; }
    const QString& errorDescription() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

// Files larger than this are refused as unreadable: template, canvas and package files are a
// few kilobytes, and the whole file is held in memory.
inline constexpr qint64 kMaxKivoXmlFileSize = 16 * 1024 * 1024;

// The bytes of the file at `path`, or nothing when it is missing, unreadable, not a regular
// file or larger than the cap.
std::optional<QByteArray> readKivoXmlFile(const QString& path);

class KivoXmlHandler {
public:
    virtual ~KivoXmlHandler() = default;
    virtual void startElement(const QString& name, const QXmlStreamAttributes& attributes) = 0;
    virtual void characters(QStringView text) = 0;
    virtual void endElement(const QString& name) = 0;
};

// Runs `handler` over `xml`. Returns the parser's error text when the document is not
// well-formed (events before the error have been delivered), nothing on success. No external
// entity or document is fetched.
std::optional<QString> runKivoXml(const QByteArray& xml, KivoXmlHandler& handler);

// Runs `handler` and throws parserFailed ("XML parse failed: " + the parser's text) on failure.
void parseKivoXmlOrThrow(const QByteArray& xml, KivoXmlHandler& handler);

// The value of the attribute whose qualified name is `name`, or nothing.
std::optional<QString> kivoAttribute(const QXmlStreamAttributes& attributes, QLatin1StringView name);

// The file name of `path` without its last extension: "Wedding Gold.xml" gives "Wedding Gold".
QString kivoNameWithoutExtension(const QString& path);

} // namespace KivoCore

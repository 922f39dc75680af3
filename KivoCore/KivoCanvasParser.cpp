/*
 * Builds one canvas from XML by acting as the event handler of a streaming parse: each event is
 * forwarded to a shared output reader, which gathers the fields until the canvas is taken from it
 * at the end.
 */
#include "KivoCore/KivoCanvasParser.h"

namespace KivoCore {

KivoCanvas KivoCanvasParser::parse(const QUrl& url) {
    const auto bytes = readKivoXmlFile(url.toLocalFile());
    if (!bytes) throw ParseError(ParseError::Kind::cannotOpen, QStringLiteral("Could not open canvas XML"));
    return parse(*bytes, url);
}

KivoCanvas KivoCanvasParser::parse(const QByteArray& xml, const QUrl& sourceURL) {
    m_sourceURL = sourceURL;
    parseKivoXmlOrThrow(xml, *this);
    return m_output.canvas(sourceURL, kivoNameWithoutExtension(sourceURL.path()));
}

void KivoCanvasParser::startElement(const QString& name, const QXmlStreamAttributes& attributes) {
    m_output.startElement(name, attributes);
    if (name == QLatin1String("data")) {
        if (const auto dataName = kivoAttribute(attributes, QLatin1StringView("name"))) m_output.setName(*dataName);
    }
}

void KivoCanvasParser::endElement(const QString& name) {
    const QString value = m_output.trimmedText();
    // The order matters, since the first taker wins: an element claimed by a destination never
    // reaches the template and text handling, and only one that both refuse can close the output
    // or become an extra.
    if (m_output.endInDestination(m_keys, name, value) || m_output.endTemplateOrText(name, value)) return;
    if (name == QLatin1String("output")) {
        m_output.setInOutput(false);
    } else if (kivoCanvasExtrasTarget(m_keys, name, value, m_output.inOutput()) == KivoExtrasTarget::canvas) {
        m_output.appendExtra(name, value);
    }
}

} // namespace KivoCore

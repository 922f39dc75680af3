#pragma once
// Reads one canvas XML file into a KivoCanvas: the whole file makes one canvas, whatever the
// number of "output" elements. One parser object per file (its state is never reset); runs on
// the calling thread.

#include "KivoCore/KivoCanvas.h"
#include "KivoCore/KivoOutputReader.h"
#include "KivoCore/KivoXmlEvents.h"

namespace KivoCore {

class KivoCanvasParser final : public KivoXmlHandler {
public:
    // cannotOpen: "Could not open canvas XML"; parserFailed: "XML parse failed: " + detail.
    using ParseError = KivoXmlParseError;

    // Throws ParseError. `url` is a local file URL.
    KivoCanvas parse(const QUrl& url);
    // XML held in memory; `sourceURL` stands in for the file everywhere. Never cannotOpen.
    KivoCanvas parse(const QByteArray& xml, const QUrl& sourceURL);

    void startElement(const QString& name, const QXmlStreamAttributes& attributes) override;
    void characters(QStringView text) override { m_output.characters(text); }
    void endElement(const QString& name) override;

private:
    const KivoCanvasKeySets m_keys;
    std::optional<QUrl> m_sourceURL;
    KivoOutputReader m_output;
};

} // namespace KivoCore

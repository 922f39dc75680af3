#pragma once
// Reads one package XML file into a KivoPackage, one canvas per "output" element. One parser
// object per file (its state is never reset); runs on the calling thread.

#include "KivoCore/KivoOutputReader.h"
#include "KivoCore/KivoPackage.h"
#include "KivoCore/KivoXmlEvents.h"

namespace KivoCore {

class KivoPackageParser final : public KivoXmlHandler {
public:
    // cannotOpen: "Could not open package XML"; parserFailed: "XML parse failed: " + detail.
    using ParseError = KivoXmlParseError;

    // Throws ParseError. `url` is a local file URL.
    KivoPackage parse(const QUrl& url);
    // XML held in memory; `sourceURL` stands in for the file everywhere. Never cannotOpen.
    KivoPackage parse(const QByteArray& xml, const QUrl& sourceURL);

    void startElement(const QString& name, const QXmlStreamAttributes& attributes) override;
    void characters(QStringView text) override { m_output.characters(text); }
    void endElement(const QString& name) override;

private:
    const KivoPackageKeySets m_keys;
    std::optional<QUrl> m_sourceURL;
    QString m_name;
    std::optional<QString> m_plucode;
    std::vector<KivoPackagePrice> m_prices;
    std::optional<QString> m_flatPrice;
    KivoExtras m_extras;
    bool m_inPackage = false;
    bool m_inPriceBlock = false;
    bool m_priceHadTiers = false;
    qint64 m_currentPriceStart = 1;
    std::vector<KivoCanvas> m_canvases;
    KivoOutputReader m_output;
};

} // namespace KivoCore

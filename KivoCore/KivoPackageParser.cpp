/*
 * Turns package XML into a KivoPackage by acting as the handler of its own parse. Each event goes
 * through the shared m_output first; this class adds the name, product code, prices and package
 * extras, and takes one canvas from m_output at each output end tag. End tags are tried from the
 * innermost scope outwards, and what nobody claims may become an extra.
 */
#include "KivoCore/KivoPackageParser.h"

#include "KivoCore/KivoTemplateValues.h"

namespace KivoCore {

KivoPackage KivoPackageParser::parse(const QUrl& url) {
    const auto bytes = readKivoXmlFile(url.toLocalFile());
    if (!bytes) throw ParseError(ParseError::Kind::cannotOpen, QStringLiteral("Could not open package XML"));
    return parse(*bytes, url);
}

KivoPackage KivoPackageParser::parse(const QByteArray& xml, const QUrl& sourceURL) {
    // Set before parsing starts, because the end of each output needs it as the canvas id.
    m_sourceURL = sourceURL;
    parseKivoXmlOrThrow(xml, *this);
    return KivoPackage{sourceURL, m_name.isEmpty() ? kivoNameWithoutExtension(sourceURL.path()) : m_name,
                       m_plucode, m_prices, m_flatPrice, m_extras, m_canvases};
}

void KivoPackageParser::startElement(const QString& name, const QXmlStreamAttributes& attributes) {
    m_output.startElement(name, attributes);
    auto attr = [&](const char* key) { return kivoAttribute(attributes, QLatin1StringView(key)); };
    if (name == QLatin1String("data")) {
        if (auto value = attr("name")) m_name = *value;
        if (auto value = attr("plucode")) m_plucode = *value;
    } else if (name == QLatin1String("package")) {
        m_inPackage = true;
        // The data element overwrites name and plucode whenever it has them, while package only
        // fills gaps, so data wins in either order. With no name from either, parse() uses the
        // file name.
        if (m_name.isEmpty()) {
            if (auto value = attr("id")) m_name = *value;
        }
        if (!m_plucode) m_plucode = attr("plucode");
    } else if (name == QLatin1String("price")) {
        m_inPriceBlock = true;
        m_priceHadTiers = false;
    } else if (name == QLatin1String("quantity") && m_inPriceBlock) {
        // A start that is missing or not an integer makes the tier begin at 1.
        m_currentPriceStart = kivoInteger(attr("start").value_or(QString())).value_or(1);
    }
}

void KivoPackageParser::endElement(const QString& name) {
    const QString value = m_output.trimmedText();
    if (m_output.endInDestination(m_keys, name, value)) return;
    if (m_inPriceBlock && name == QLatin1String("quantity")) {
        m_prices.push_back(KivoPackagePrice{m_currentPriceStart, value});
        m_priceHadTiers = true;
        m_output.clearText();
        return;
    }
    if (m_inPriceBlock && name == QLatin1String("price")) {
        // Text counts as the flat price only without tiers: a price holding "5.00" sets it, while
        // one holding a quantity with start 10 and text "4.00" adds the tier {10, "4.00"} instead.
        if (!m_priceHadTiers && !value.isEmpty()) m_flatPrice = value;
        m_inPriceBlock = false;
        m_output.clearText();
        return;
    }
    if (m_output.endTemplateOrText(name, value)) return;
    if (name == QLatin1String("output")) {
        m_output.setInOutput(false);
        if (m_sourceURL) {
            m_canvases.push_back(m_output.canvas(*m_sourceURL, QStringLiteral("(unnamed canvas)")));
            m_output.clearCanvas();
        }
        return;
    }
    if (name == QLatin1String("package")) {
        m_inPackage = false;
        return;
    }
    switch (kivoPackageExtrasTarget(m_keys, name, value, m_output.inOutput(), m_inPackage)) {
    case KivoExtrasTarget::canvas: m_output.appendExtra(name, value); break;
    case KivoExtrasTarget::package: m_extras.emplace_back(name, value); break;
    default: break;
    }
}

} // namespace KivoCore

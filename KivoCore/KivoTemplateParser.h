#pragma once
// Reads a template XML file into a KivoTemplate. One parser object per file: its state is set
// only at creation, so a second parse with the same object adds to the first. Runs on the
// calling thread; not for two parses at once.

#include "KivoCore/KivoTemplateModel.h"
#include "KivoCore/KivoXmlEvents.h"

namespace KivoCore {

class KivoTemplateParser final : public KivoXmlHandler {
public:
    // cannotOpen: "Could not open XML file"; parserFailed: "XML parse failed: " + detail.
    using KivoParseError = KivoXmlParseError;

    KivoTemplateParser() = default;

    // Throws KivoParseError.
    KivoTemplate parse(const QString& filePath);
    KivoTemplate parse(const QByteArray& xml);

    void startElement(const QString& name, const QXmlStreamAttributes& attributes) override;
    void characters(QStringView text) override;
    void endElement(const QString& name) override;

private:
    void resetLayerFields();
    void finishLayer();

    QSizeF m_size {0, 0};
    std::vector<KivoLayer> m_layers;

    std::optional<QString> m_layerType;
    QRectF m_layerFrame;
    qint64 m_layerZindex = 0;
    std::optional<QString> m_filepath, m_key, m_string, m_fontName, m_textAlignment, m_prefixString;
    double m_fontSize = 0;
    double m_rotation = 0;
    double m_textOpacity = 1.0;
    std::optional<KivoColor> m_color;
    KivoGravity m_gravity = KivoGravity::fill;
    bool m_hasMovableFrame = false, m_hasReplaceableContent = false, m_hideExtension = false,
         m_hideImageNumber = false, m_excludeFromPrintToFile = false, m_excludeFromPrintToPrinter = false,
         m_autorotate = false;

    // The last decoration start tags' attributes; kept across layers.
    double m_pendingShadowBlur = 0;
    std::optional<KivoColor> m_pendingShadowColor;
    QSizeF m_pendingShadowOffset {0, 0};
    bool m_pendingBorderClipsContent = false;
    std::optional<KivoColor> m_pendingBorderColor;
    double m_pendingBorderWidth = 0;
    std::optional<KivoColor> m_pendingBackgroundColor;

    std::optional<KivoShadowAttrs> m_shadow;
    std::optional<KivoBorderAttrs> m_border;
    std::optional<KivoBackgroundAttrs> m_background;

    QString m_currentText;
};

} // namespace KivoCore

/*
 * Builds the page size and the list of layers of a template from a stream of start tags, text and
 * end tags. A layer's start tag records its type, frame and z-index and clears what the layer
 * before it left behind. Child elements then fill the shared member fields, mostly at their end
 * tags, when their text is complete. The layer's end tag turns the gathered fields into one layer
 * of the matching kind, so this works only while the events arrive in document order.
 */
#include "KivoCore/KivoTemplateParser.h"

namespace KivoCore {

namespace {
const QString kLayer = QStringLiteral("layer");
}

KivoTemplate KivoTemplateParser::parse(const QString& filePath) {
    const auto bytes = readKivoXmlFile(filePath);
    if (!bytes) throw KivoParseError(KivoParseError::Kind::cannotOpen, QStringLiteral("Could not open XML file"));
    return parse(*bytes);
}

KivoTemplate KivoTemplateParser::parse(const QByteArray& xml) {
    parseKivoXmlOrThrow(xml, *this);
    return KivoTemplate{m_size, m_layers};
}

// Without this a layer would inherit every field it does not mention from the layer before it. The
// m_pending fields are left out because a decoration's start tag overwrites its own before its end
// tag reads them.
void KivoTemplateParser::resetLayerFields() {
    m_filepath.reset();
    m_key.reset();
    m_string.reset();
    m_fontName.reset();
    m_textAlignment.reset();
    m_prefixString.reset();
    m_color.reset();
    m_shadow.reset();
    m_border.reset();
    m_background.reset();
    m_fontSize = 0;
    m_rotation = 0;
    m_textOpacity = 1.0;
    m_gravity = KivoGravity::fill;
    m_hasMovableFrame = m_hasReplaceableContent = m_hideExtension = m_hideImageNumber = false;
    m_excludeFromPrintToFile = m_excludeFromPrintToPrinter = m_autorotate = false;
}

void KivoTemplateParser::startElement(const QString& name, const QXmlStreamAttributes& attributes) {
    // Text counts from the latest start tag, so the line breaks and indentation before a child
    // element do not end up in the child's value.
    m_currentText.clear();
    auto attr = [&](const char* key) { return kivoAttribute(attributes, QLatin1StringView(key)); };
    auto number = [&](const char* key) { return kivoNumber(attr(key).value_or(QString())); };
    auto color = [&](const char* key) { return kivoColor(attr(key).value_or(QString())); };

    if (name == QLatin1String("layout")) {
        // An unreadable size keeps the value held so far, which is 0 by 0 in a new parser.
        if (const auto size = kivoSize(attr("size").value_or(QString()))) m_size = *size;
    } else if (name == kLayer) {
        // The type stays unset when the attribute is missing, and finishLayer then drops the
        // layer. A bad frame or z-index does not drop it: they fall back to an empty rectangle and
        // 0.
        m_layerType = attr("type");
        m_layerFrame = kivoRect(attr("frame").value_or(QString())).value_or(QRectF());
        m_layerZindex = kivoInteger(attr("zindex").value_or(QString())).value_or(0);
        resetLayerFields();
    } else if (name == QLatin1String("font")) {
        if (const auto size = number("size")) m_fontSize = *size;
    } else if (name == QLatin1String("shadow")) {
        // Decorations keep their details in attributes but their on/off state in the element text,
        // so the details wait here until the end tag brings the state.
        m_pendingShadowBlur = number("blur").value_or(0);
        m_pendingShadowColor = color("color");
        m_pendingShadowOffset = kivoSize(attr("offset").value_or(QString())).value_or(QSizeF(0, 0));
    } else if (name == QLatin1String("border")) {
        m_pendingBorderClipsContent = kivoBool(attr("clipsContent").value_or(QStringLiteral("no")));
        m_pendingBorderColor = color("color");
        m_pendingBorderWidth = number("width").value_or(0);
    } else if (name == QLatin1String("background")) {
        m_pendingBackgroundColor = color("color");
    }
}

// Appends, because the text of one element may arrive in several pieces.
void KivoTemplateParser::characters(QStringView text) { m_currentText.append(text); }

void KivoTemplateParser::endElement(const QString& name) {
    const QString value = m_currentText.trimmed();
    struct TextField { const char* name; std::optional<QString> KivoTemplateParser::*field; };
    // Elements whose trimmed text is stored unchanged. A present but empty element stores an empty
    // string, which still counts as set, so the defaults in finishLayer apply only to absent
    // elements.
    static const TextField textFields[] = {
        {"filepath", &KivoTemplateParser::m_filepath},         {"key", &KivoTemplateParser::m_key},
        {"string", &KivoTemplateParser::m_string},             {"font", &KivoTemplateParser::m_fontName},
        {"textAlignment", &KivoTemplateParser::m_textAlignment}, {"prefixString", &KivoTemplateParser::m_prefixString},
    };
    for (const auto& field : textFields) {
        if (name == QLatin1String(field.name)) {
            this->*field.field = value;
            return;
        }
    }
    struct FlagField { const char* name; bool KivoTemplateParser::*field; };
    static const FlagField flagFields[] = {
        {"hasMovableFrame", &KivoTemplateParser::m_hasMovableFrame},
        {"hasReplaceableContent", &KivoTemplateParser::m_hasReplaceableContent},
        {"hideExtension", &KivoTemplateParser::m_hideExtension},
        {"hideImageNumber", &KivoTemplateParser::m_hideImageNumber},
        {"excludeFromPrintToFile", &KivoTemplateParser::m_excludeFromPrintToFile},
        {"excludeFromPrintToPrinter", &KivoTemplateParser::m_excludeFromPrintToPrinter},
        {"autorotate", &KivoTemplateParser::m_autorotate},
    };
    for (const auto& field : flagFields) {
        if (name == QLatin1String(field.name)) {
            this->*field.field = kivoBool(value);
            return;
        }
    }
    if (name == QLatin1String("color")) {
        m_color = kivoColor(value);
    } else if (name == QLatin1String("gravity")) {
        m_gravity = kivoGravity(value);
    } else if (name == QLatin1String("rotation")) {
        m_rotation = kivoNumber(value).value_or(0);
    } else if (name == QLatin1String("textOpacity")) {
        m_textOpacity = kivoNumber(value).value_or(1.0);
    } else if (name == QLatin1String("shadow")) {
        // A decoration without a usable colour still counts: shadow and border turn black, the
        // background white.
        m_shadow = KivoShadowAttrs{kivoBool(value), m_pendingShadowBlur,
                                   m_pendingShadowColor.value_or(KivoColor::opaqueBlack()), m_pendingShadowOffset};
    } else if (name == QLatin1String("border")) {
        m_border = KivoBorderAttrs{kivoBool(value), m_pendingBorderClipsContent,
                                   m_pendingBorderColor.value_or(KivoColor::opaqueBlack()), m_pendingBorderWidth};
    } else if (name == QLatin1String("background")) {
        m_background = KivoBackgroundAttrs{kivoBool(value), m_pendingBackgroundColor.value_or(KivoColor::opaqueWhite())};
    } else if (name == kLayer) {
        finishLayer();
    }
}

// Builds one layer from the fields gathered since its start tag and appends it, so m_layers
// follows document order.
void KivoTemplateParser::finishLayer() {
    if (!m_layerType) return;
    const QString& type = *m_layerType;
    const KivoLayerBase base{m_layerFrame, m_layerZindex};
    auto text = [](const std::optional<QString>& value) { return value.value_or(QString()); };
    // A lambda, so that the style is put together only for the two kinds that carry text.
    auto style = [&] {
        KivoTextStyle s;
        s.fontName = m_fontName.value_or(QStringLiteral("Helvetica"));
        // The reset leaves 0 for a missing size, so 0 means "not given": sizes of 0, -3 or none
        // all become 16, while 0.5 is kept.
        s.fontSize = m_fontSize > 0 ? m_fontSize : 16;
        s.color = m_color.value_or(KivoColor::opaqueBlack());
        s.textAlignment = m_textAlignment.value_or(QStringLiteral("left"));
        s.textOpacity = m_textOpacity;
        s.rotation = m_rotation;
        s.autorotate = m_autorotate;
        s.excludeFromPrintToFile = m_excludeFromPrintToFile;
        s.excludeFromPrintToPrinter = m_excludeFromPrintToPrinter;
        s.shadow = m_shadow;
        s.border = m_border;
        s.background = m_background;
        return s;
    };
    // A type that matches none of these names adds nothing to the list.
    if (type == QLatin1String("graphic")) {
        m_layers.push_back(KivoGraphicLayer{base, text(m_filepath), m_gravity, m_hasMovableFrame, m_hasReplaceableContent});
    } else if (type == QLatin1String("image")) {
        m_layers.push_back(KivoImageLayer{base, text(m_key), text(m_filepath)});
    } else if (type == QLatin1String("node")) {
        m_layers.push_back(KivoNodeLayer{base, text(m_filepath), text(m_key)});
    } else if (type == QLatin1String("textbox")) {
        m_layers.push_back(KivoTextboxLayer{base, style(), text(m_string), m_hasMovableFrame, m_hasReplaceableContent});
    } else if (type == QLatin1String("stamp")) {
        m_layers.push_back(KivoStampLayer{base, style(), text(m_key), text(m_string), text(m_prefixString),
                                          m_hideExtension, m_hideImageNumber});
    }
}

} // namespace KivoCore

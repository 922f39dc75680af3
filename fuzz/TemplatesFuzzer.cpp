// The template, canvas and package XML readers (user files). A failure must be the readers'
// own parse error; nothing else may escape.

#include "fuzz/FuzzSupport.h"

#include "KivoCore/KivoCanvasParser.h"
#include "KivoCore/KivoPackageParser.h"
#include "KivoCore/KivoTemplateParser.h"

#include <QUrl>

using namespace KivoCore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray xml = KivoFuzz::view(data, size);
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/fuzz/F.xml"));
    try { (void)KivoTemplateParser().parse(xml); } catch (const KivoXmlParseError&) {}
    try { (void)KivoCanvasParser().parse(xml, url); } catch (const KivoXmlParseError&) {}
    try { (void)KivoPackageParser().parse(xml, url); } catch (const KivoXmlParseError&) {}
    return 0;
}

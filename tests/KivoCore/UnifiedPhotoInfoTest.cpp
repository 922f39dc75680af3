// The photo record's sidecar rows: contact fields, composite template rows and colour settings,
// from XML and binary property lists, and what wrong kinds of entries leave out.

#include "KivoCore/UnifiedPhotoInfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using KivoCore::UnifiedPhotoInfo;
using Row = UnifiedPhotoInfo::Row;
using Rows = QList<Row>;

// Wraps one plist element in the XML declaration, doctype and root tag. The body is pasted in
// unescaped, so a case must supply well-formed markup with a single top-level element.
QByteArray xmlPlist(const char* body)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">") +
           body + "</plist>\n";
}

// Gives each test a temporary directory and a way to run bytes through the real file path of
// plistInfo. GoogleTest builds a new fixture for every test, so no sidecar is carried from one
// test to the next.
class SidecarTest : public ::testing::Test {
protected:
    // Stores the bytes as a sidecar on disk and returns what plistInfo makes of that file.
    // Repeated calls within a test reuse the same path.
    UnifiedPhotoInfo::SidecarRows read(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("photo.plist"));
        QFile file(path);
        // Truncate matters because the table test rewrites this file for each case: a short body
        // after a longer one would otherwise keep the old tail. The check is EXPECT because ASSERT
        // macros cannot be used in a function that returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // QFile buffers its writes, so the file is closed before plistInfo opens the path by
        // itself; otherwise it could find an empty or partial file.
        file.close();
        return UnifiedPhotoInfo::plistInfo(path);
    }
    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(SidecarTest, XmlSidecarCases)
{
    const struct {
        const char* name;
        const char* body;
        // The expected rows of each group, in order, since QList equality compares position by
        // position. An empty list is a real expectation: that group must have no rows.
        Rows extra, composite, color;
    } cases[] = {
        {"emails keep their text, empty email gives nothing",
         "<dict><key>email</key><string>a@x.org, b@x.org</string><key>code</key><string></string>"
         "<key>account</key><string>acme</string><key>location</key><string>Hall B</string></dict>",
         {{"Emails", "a@x.org, b@x.org"}, {"Account", "acme"}, {"Location", "Hall B"}},
         {},
         {}},
        {"codes with a comma, one email",
         "<dict><key>code</key><string>A1,B2</string><key>email</key><string>a@x.org</string></dict>",
         {{"Email", "a@x.org"}, {"Codes", "A1,B2"}},
         {},
         {}},
        {"subfolder without a title names the template",
         "<dict><key>compositeMetaData</key><dict><key>template_subfolder</key><string>Wedding</string>"
         "<key>adjustment_offsetY</key><string>-4</string><key>adjustment_scale</key><string>1.2</string></dict></dict>",
         {},
         {{"Template", "Wedding"}, {"Scale", "1.2"}, {"Offset Y", "-4"}},
         {}},
        {"an empty title is still the title",
         "<dict><key>compositeMetaData</key><dict><key>template_subfolder</key><string>Wedding</string>"
         "<key>template_title</key><string></string></dict></dict>",
         {},
         {{"Template", ""}},
         {}},
        {"colour rows in table order, not file order",
         "<dict><key>compositeMetaData</key><dict><key>template_subfolder</key><string>W</string>"
         "<key>colorSettings</key><dict><key>warmth</key><string>0.3</string><key>brightness</key><string>0.1</string>"
         "</dict></dict></dict>",
         {},
         {{"Template", "W"}},
         {{"Brightness", "0.1"}, {"Warmth", "0.3"}}},
        {"one number among the colour settings drops them all",
         "<dict><key>compositeMetaData</key><dict><key>template_subfolder</key><string>W</string>"
         "<key>colorSettings</key><dict><key>warmth</key><string>0.3</string><key>contrast</key><real>1.5</real>"
         "</dict></dict></dict>",
         {},
         {{"Template", "W"}},
         {}},
        {"composite keys at the top level without compositeMetaData",
         "<dict><key>template_subfolder</key><string>Top</string><key>template_title</key><string>Top Title</string>"
         "<key>adjustment_offsetX</key><string>3</string></dict>",
         {},
         {{"Template", "Top Title"}, {"Offset X", "3"}},
         {}},
        {"a number where a text belongs is left out",
         "<dict><key>email</key><integer>5</integer><key>compositeMetaData</key><dict>"
         "<key>template_subfolder</key><integer>1</integer></dict></dict>",
         {},
         {},
         {}},
        {"a top level that is not a dictionary", "<array><string>email</string></array>", {}, {}, {}},
    };
    // The checks do not stop the loop, so one failing case still lets the rest run; the name in
    // the message tells which case it was.
    for (const auto& c : cases) {
        const UnifiedPhotoInfo::SidecarRows rows = read(xmlPlist(c.body));
        EXPECT_EQ(rows.extraRows, c.extra) << c.name;
        // Order counts here as well: the Wedding case lists adjustment_offsetY before
        // adjustment_scale, yet Scale must come before Offset Y.
        EXPECT_EQ(rows.compositeRows, c.composite) << c.name;
        EXPECT_EQ(rows.colorRows, c.color) << c.name;
    }
}

TEST_F(SidecarTest, BinarySidecarReadsTheSame)
{
    // {"email": "a@x.org, b@x.org", "compositeMetaData": {"template_subfolder": "Wedding",
    //  "adjustment_scale": "1.2", "colorSettings": {"warmth": "0.3", "brightness": "0.1"}}}
    static const char binary[] =
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x0e\x5f\x10\x11\x63\x6f\x6d\x70\x6f\x73\x69\x74\x65\x4d\x65"
        "\x74\x61\x44\x61\x74\x61\x55\x65\x6d\x61\x69\x6c\xd3\x04\x05\x06\x07\x08\x0d\x5f\x10\x10\x61\x64\x6a\x75\x73"
        "\x74\x6d\x65\x6e\x74\x5f\x73\x63\x61\x6c\x65\x5d\x63\x6f\x6c\x6f\x72\x53\x65\x74\x74\x69\x6e\x67\x73\x5f\x10"
        "\x12\x74\x65\x6d\x70\x6c\x61\x74\x65\x5f\x73\x75\x62\x66\x6f\x6c\x64\x65\x72\x53\x31\x2e\x32\xd2\x09\x0a\x0b"
        "\x0c\x5a\x62\x72\x69\x67\x68\x74\x6e\x65\x73\x73\x56\x77\x61\x72\x6d\x74\x68\x53\x30\x2e\x31\x53\x30\x2e\x33"
        "\x57\x57\x65\x64\x64\x69\x6e\x67\x5f\x10\x10\x61\x40\x78\x2e\x6f\x72\x67\x2c\x20\x62\x40\x78\x2e\x6f\x72\x67"
        "\x08\x0d\x21\x27\x2e\x41\x4f\x64\x68\x6d\x78\x7f\x83\x87\x8f\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00"
        "\x00\x00\x00\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xa2";
    // The length is passed explicitly because the data contains zero bytes, at which a plain C
    // string would end. The minus one drops the literal's terminating zero: a binary property list
    // is located from its trailer at the very end, so an extra byte would shift it.
    const UnifiedPhotoInfo::SidecarRows rows = read(QByteArray(binary, sizeof binary - 1));
    // The parentheses around Rows keep the preprocessor from splitting the macro argument at the
    // commas inside the braces.
    EXPECT_EQ(rows.extraRows, (Rows{{"Emails", "a@x.org, b@x.org"}}));
    EXPECT_EQ(rows.compositeRows, (Rows{{"Template", "Wedding"}, {"Scale", "1.2"}}));
    EXPECT_EQ(rows.colorRows, (Rows{{"Brightness", "0.1"}, {"Warmth", "0.3"}}));
}

TEST_F(SidecarTest, UnreadableFilesGiveNothing)
{
    // Nothing in this test creates that name, as read() writes only photo.plist.
    EXPECT_EQ(UnifiedPhotoInfo::plistInfo(dir.filePath("missing.plist")), UnifiedPhotoInfo::SidecarRows{});
    EXPECT_EQ(read("not a property list at all"), UnifiedPhotoInfo::SidecarRows{});
    // Eight bytes of the binary signature plus two of filler make ten, so the file starts like a
    // binary list but ends far short of the 32-byte trailer the format requires.
    EXPECT_EQ(read(QByteArray("bplist00\xff\xff", 10)), UnifiedPhotoInfo::SidecarRows{});
    // Calls the colour step directly, without a file, to pin down that empty input yields no rows.
    EXPECT_TRUE(UnifiedPhotoInfo::colorRowsFrom({}).isEmpty());
}

} // namespace

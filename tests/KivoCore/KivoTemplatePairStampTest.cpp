/*
 * Checks how template file names pair up by orientation, how a stamp layer turns into text, and
 * where shared folders are looked up. Pairing starts from a name split into base and orientation,
 * and the sibling search then compares those parts across a folder. Stamp text comes from a
 * layer's key, format and prefix together with a context holding file name, time and package data.
 * The tests share the process's default locale and the temporary home, so the locale is put back
 * and each pairing case gets its own folder.
 */
#include "KivoCore/KivoStampValue.h"
#include "KivoCore/KivoTemplatePair.h"
#include "Platform/Folders.h"
#include "TemplateTestFiles.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace KivoCore;
using namespace KivoTemplateTest;
using O = KivoTemplateOrientation;

TEST(TemplatePair, NamesReadIntoBaseAndOrientation) {
    struct Case { const char* file; const char* base; O orient; };
    // Only the last word, set off by an underscore, space or tab, can name an orientation, and its
    // case is ignored. "Big Day_x_PRT" therefore keeps "Big Day_x", and "Wedding_2" stays whole
    // because "2" is no orientation word. Trailing spaces are ignored when the suffix is
    // recognised, as in "Wedding_lns  ", but a neutral name keeps them in its base.
    const Case cases[] = {
        {"/t/Wedding_ls.xml", "Wedding", O::landscape},   {"/t/Wedding_Portrait.xml", "Wedding", O::portrait},
        {"/t/Wedding P.xml", "Wedding", O::portrait},     {"/t/Wedding.xml", "Wedding", O::neutral},
        {"/t/Wedding_2.xml", "Wedding_2", O::neutral},    {"/t/_ls.xml", "", O::landscape},
        {"/t/Wedding_lns  .xml", "Wedding", O::landscape}, {"/t/Wedding  .xml", "Wedding  ", O::neutral},
        {"/t/Big Day_x_PRT.xml", "Big Day_x", O::portrait}, {"/t/Wedding\tl.xml", "Wedding", O::landscape},
    };
    for (const Case& c : cases) {
        const auto name = KivoTemplatePair::parse(QString::fromLatin1(c.file));
        EXPECT_EQ(name.base, QString::fromLatin1(c.base)) << c.file;
        EXPECT_EQ(name.orient, c.orient) << c.file;
    }
}

TEST(TemplatePair, FindSibling) {
    const QDir root(KivoTest::tempHome());
    // Every file gets the same content, so only the names distinguish them. The returned path ends
    // in a slash so that cases can append a file name directly.
    auto folderWith = [&](const char* folder, const QStringList& files) {
        root.mkpath(QString::fromLatin1(folder));
        for (const QString& f : files) scratchFile(QString::fromLatin1(folder) + QLatin1Char('/') + f, "<layout/>");
        return root.filePath(QString::fromLatin1(folder)) + QLatin1Char('/');
    };
    const QString a = folderWith("pair-a", {QStringLiteral("Wedding_ls.xml"), QStringLiteral("wedding_p.XML"),
                                             QStringLiteral("Wedding.xml"), QStringLiteral("Other_p.xml")});
    // An exact portrait match beats the neutral "Wedding.xml". The base and the extension compare
    // without regard to case, and the result keeps the spelling on disk.
    EXPECT_EQ(KivoTemplatePair::findSibling(a + "Wedding_ls.xml", O::portrait), a + "wedding_p.XML");
    const QString b = folderWith("pair-b", {QStringLiteral("Wedding_ls.xml"), QStringLiteral("Wedding.xml"),
                                             QStringLiteral("Wedding_p.txt")});
    // The portrait-named file has the wrong extension, so the search falls back to the neutral
    // template.
    EXPECT_EQ(KivoTemplatePair::findSibling(b + "Wedding_ls.xml", O::portrait), b + "Wedding.xml");
    EXPECT_EQ(KivoTemplatePair::findSibling(b + "Wedding.xml", O::landscape), b + "Wedding_ls.xml");
    const QString c = folderWith("pair-c", {QStringLiteral("Wedding.xml")});
    // The only candidate is the starting file itself, which is never its own sibling.
    EXPECT_EQ(KivoTemplatePair::findSibling(c + "Wedding.xml", O::landscape), std::nullopt);
    // The orientation the file already has: nothing, without listing (the folder is absent).
    EXPECT_EQ(KivoTemplatePair::findSibling(root.filePath("no-folder/W_ls.xml"), O::landscape), std::nullopt);
    // Here the folder would have to be searched, and its absence gives no sibling instead of an
    // error.
    EXPECT_EQ(KivoTemplatePair::findSibling(root.filePath("no-folder/W_ls.xml"), O::portrait), std::nullopt);
}

TEST(StampValue, TableOfKeysAndContexts) {
    // Weekday and month names and the 12-hour clock in the expected texts depend on the default
    // locale, so it is fixed here.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime moment(QDate(2024, 3, 9), QTime(14, 5, 7));   // local time
    const KivoStampContext full {QStringLiteral("IMG_0042.JPG"), moment, QStringLiteral("Gold"),
                                 QStringLiteral("Wedding"), QStringLiteral("G7")};
    const KivoStampContext noName {std::nullopt, moment, std::nullopt, std::nullopt, std::nullopt};
    auto ctx = [&](const char* name) {
        KivoStampContext c = full;
        c.filename = QString::fromLatin1(name);
        return c;
    };
    struct Case {
        const char* key;
        const char* format;
        const char* prefix;
        // For "IMG_0042.JPG" the two flags act independently: hiding the extension gives
        // "IMG_0042", hiding the number gives "IMG.JPG", and both give "IMG". The number is the
        // part after an underscore, so "IMG0042" is left as it is.
        bool hideExtension;
        bool hideNumber;
        KivoStampContext context;
        // No value differs from an empty one. Part b of "A__C.jpg" exists but is empty, whereas
        // part c of "A_B.jpg" does not exist. A missing value stays missing even with a prefix
        // set, so no lone "File: " is produced.
        std::optional<QString> expected;
    };
    // Keys ignore case, but format names do not: "longDate" yields a date, while "LongDate" comes
    // back as literal text, just as "yyyy" does.
    const Case cases[] = {
        {"filename", "", "", true, true, full, QStringLiteral("IMG")},
        {"filename", "", "", false, true, full, QStringLiteral("IMG.JPG")},
        {"filename", "", "", false, false, full, QStringLiteral("IMG_0042.JPG")},
        {"filename", "", "", true, false, full, QStringLiteral("IMG_0042")},
        {"filename", "", "", true, true, ctx("IMG0042.JPG"), QStringLiteral("IMG0042")},
        {"filename", "", "", false, true, ctx("IMG_0042"), QStringLiteral("IMG")},
        {"filename", "", "File: ", false, false, full, QStringLiteral("File: IMG_0042.JPG")},
        {"filename", "", "File: ", false, false, noName, std::nullopt},
        {"date", "yyyy", "On ", false, false, full, QStringLiteral("On yyyy")},
        {"DATE", "shortDate", "", false, false, full, QStringLiteral("03-09-2024")},
        {"date", "abrevDate", "", false, false, full, QStringLiteral("Sat, Mar 9, 2024")},
        {"date", "longDate", "", false, false, full, QStringLiteral("Saturday, March 9, 2024")},
        {"date", "LongDate", "", false, false, full, QStringLiteral("LongDate")},
        {"time", "", "", false, false, full, QStringLiteral("2:05:07 PM")},
        {"groupcode", "", "", false, false, full, QStringLiteral("G7")},
        {"PackageName", "", "", false, false, full, QStringLiteral("Gold")},
        {"packageCode", "", "P:", false, false, full, QStringLiteral("P:Gold")},
        {"packageName", "", "P:", false, false, noName, std::nullopt},
        {"templateTitle", "", "", false, false, full, QStringLiteral("Wedding")},
        {"customfilenamepart_c", "", "", false, false, ctx("A_B_C_D.jpg"), QStringLiteral("C")},
        {"customfilenamepart_c", "", "", false, false, ctx("A_B.jpg"), std::nullopt},
        {"customfilenamepart_c", "", "", false, false, noName, std::nullopt},
        {"customfilenamepart_b", "", "", false, false, ctx("A__C.jpg"), QString()},
        {"customfilenamepart", "", "", false, false, ctx("A_B.jpg"), std::nullopt},
        {"somethingElse", "", "x", false, false, full, std::nullopt},
    };
    for (const Case& c : cases) {
        KivoStampLayer stamp;
        stamp.key = QString::fromLatin1(c.key);
        stamp.stringFormat = QString::fromLatin1(c.format);
        stamp.prefixString = QString::fromLatin1(c.prefix);
        stamp.hideExtension = c.hideExtension;
        stamp.hideImageNumber = c.hideNumber;
        EXPECT_EQ(resolveStampValue(stamp, c.context), c.expected) << c.key << " " << c.format;
    }
    // Later tests in the same process would otherwise format with the US locale.
    QLocale::setDefault(QLocale::system());
    const KivoStampContext& empty = KivoStampContext::empty();
    EXPECT_FALSE(empty.filename || empty.packageName || empty.templateName || empty.groupCode);
    EXPECT_TRUE(empty.now.isValid());
    // The context's time was taken before this line, so it can equal the current time but not
    // exceed it.
    EXPECT_LE(empty.now, QDateTime::currentDateTime());
}

TEST(SharedFolders, SharedRootThenResourcesThenDocuments) {
    const QDir root(KivoTest::tempHome());
    root.mkpath(QStringLiteral("res/Templates"));
    root.mkpath(QStringLiteral("res/Fonts"));
    const QString resources = root.filePath(QStringLiteral("res"));
    const QString shared = Platform::Folders::sharedData();
    QDir().mkpath(shared + QStringLiteral("/Templates"));
    // Both places have a Templates folder at this point, and the shared one wins.
    EXPECT_EQ(kivoFolder(QStringLiteral("Templates"), resources), shared + QStringLiteral("/Templates"));
    EXPECT_EQ(kivoFolder(QStringLiteral("Fonts"), resources), resources + QStringLiteral("/Fonts"));
    const QString documentsFallback = kivoFolder(QStringLiteral("Packages"), resources);
    EXPECT_TRUE(documentsFallback.endsWith(QStringLiteral("/Packages")));
    EXPECT_TRUE(documentsFallback.startsWith(Platform::Folders::home())) << documentsFallback.toStdString();
    // Chopping 8 characters removes "Packages" and leaves the slash, so this expects Fonts under
    // the same fallback parent once no resource folder is given.
    EXPECT_EQ(kivoFolder(QStringLiteral("Fonts"), std::nullopt), documentsFallback.chopped(8) + QStringLiteral("Fonts"));
}

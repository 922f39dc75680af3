// The engines' photo names: the three "IMG_" forms, ASCII digits whatever the locale, and a
// camera's stem reduced to what fits.

#include "KivoPTPKit/Engine/PhotoNaming.h"

#include <QLocale>
#include <gtest/gtest.h>

using KivoPTPKit::PhotoNaming;

// Each case passes one fixed time through fileName and compares the whole name, so a change to any
// field, separator or digit width shows up under the case's form label.
TEST(PhotoNaming, TheThreeFormsWithAsciiDigitsWhateverTheLocale)
{
    // The default locale is process-wide, so it is kept here and put back on the last line. The
    // checks between are EXPECTs, which carry on after a failure; an ASSERT would return early and
    // leave Arabic set for later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // The 87 milliseconds show the zero padding: 087 in the nikon and sony names, absent from
    // canon's.
    const QDateTime when(QDate(2025, 3, 14), QTime(10, 15, 2, 87), Qt::LocalTime);
    // One UTF-16 unit but three bytes in UTF-8, so a limit counted in characters would give a
    // different cut from one counted in bytes.
    const QString cjk(1, QChar(0x5199));
    struct Case {
        const char* form;
        PhotoNaming naming;
        quint32 handle;
        QString stem;
        const char* extension;
        QString mark;
        QString expected;
    };
    // In the long stem case the prefix takes 24 bytes, 74 characters take 222 and ".jpg" 4: 250,
    // or 254 with the suffix. A 75th character would make 257. "_SHORT" costs 6 bytes, hence 72.
    const Case cases[] = {
        {"canon", PhotoNaming::canon(), 0x9000A1B2, QString(), "jpg", QString(), QStringLiteral("IMG_20250314_101502_9000A1B2.jpg")},
        {"nikon", PhotoNaming::nikon(), 0xFFFF0001, QString(), "nef", QString(), QStringLiteral("IMG_20250314_101502_087_FFFF0001.nef")},
        {"sony", PhotoNaming::sony(), 0xFFFFC001, QStringLiteral("DSC01234"), "jpg", QString(),
         QStringLiteral("IMG_20250314_101502_087_DSC01234.jpg")},
        {"sony without a stem", PhotoNaming::sony(), 0xFFFFC001, QString(), "arw", QString(), QStringLiteral("IMG_20250314_101502_087_SONY.arw")},
        {"sony stem from outside", PhotoNaming::sony(), 0, QStringLiteral("../x/DSC9"), "hif", QString(),
         QStringLiteral("IMG_20250314_101502_087_DSC9.hif")},
        {"sony bidi stem", PhotoNaming::sony(), 0, QStringLiteral("DSC\u202Egpj.exe"), "jpg", QString(),
         QStringLiteral("IMG_20250314_101502_087_DSCgpj.exe.jpg")},
        {"sony short without a stem", PhotoNaming::sony(), 0, QStringLiteral("..."), "jpg", QStringLiteral("_SHORT"),
         QStringLiteral("IMG_20250314_101502_087_SONY_SHORT.jpg")},
        // The whole name with a collision suffix ("_999") fits 255 bytes: the camera's stem is
        // cut, the time, the mark and the extension stay.
        {"sony long stem", PhotoNaming::sony(), 0, cjk.repeated(250), "jpg", QString(),
         QStringLiteral("IMG_20250314_101502_087_") + cjk.repeated(74) + QStringLiteral(".jpg")},
        {"sony long stem, short", PhotoNaming::sony(), 0, cjk.repeated(250), "jpg", QStringLiteral("_SHORT"),
         QStringLiteral("IMG_20250314_101502_087_") + cjk.repeated(72) + QStringLiteral("_SHORT.jpg")},
    };
    for (const Case& c : cases) {
        const QString name = c.naming.fileName(when, c.handle, c.stem, QString::fromLatin1(c.extension), c.mark);
        EXPECT_EQ(name, c.expected) << c.form;
        // The 4 is the length of "_999".
        EXPECT_LE(name.toUtf8().size() + 4, 255) << c.form;
    }
    EXPECT_EQ(PhotoNaming::sony().ownName(when, 0, QStringLiteral("jpg")), QStringLiteral("IMG_20250314_101502_087_SONY.jpg"));
    EXPECT_EQ(PhotoNaming::canon().firstCollisionSuffix, 1);
    EXPECT_EQ(PhotoNaming::sony().firstCollisionSuffix, 2);
    QLocale::setDefault(saved);
}

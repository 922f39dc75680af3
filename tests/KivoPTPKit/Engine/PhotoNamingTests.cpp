// The engines' photo names: the three "IMG_" forms, ASCII digits whatever the locale.

#include "KivoPTPKit/Engine/PhotoNaming.h"

#include <QLocale>
#include <gtest/gtest.h>

using KivoPTPKit::PhotoNaming;

TEST(PhotoNaming, TheThreeFormsWithAsciiDigitsWhateverTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime when(QDate(2025, 3, 14), QTime(10, 15, 2, 87), Qt::LocalTime);
    struct Case {
        const char* form;
        PhotoNaming naming;
        quint32 handle;
        const char* stem;
        const char* extension;
        const char* expected;
    };
    const Case cases[] = {
        {"canon", PhotoNaming::canon(), 0x9000A1B2, "", "jpg", "IMG_20250314_101502_9000A1B2.jpg"},
        {"nikon", PhotoNaming::nikon(), 0xFFFF0001, "", "nef", "IMG_20250314_101502_087_FFFF0001.nef"},
        {"sony", PhotoNaming::sony(), 0xFFFFC001, "DSC01234", "jpg", "IMG_20250314_101502_087_DSC01234.jpg"},
        {"sony without a stem", PhotoNaming::sony(), 0xFFFFC001, "", "arw", "IMG_20250314_101502_087_SONY.arw"},
        {"sony stem from outside", PhotoNaming::sony(), 0, "../x/DSC9", "hif", "IMG_20250314_101502_087_DSC9.hif"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.naming.fileName(when, c.handle, QString::fromLatin1(c.stem), QString::fromLatin1(c.extension)),
                  QString::fromLatin1(c.expected))
            << c.form;
    }
    EXPECT_EQ(PhotoNaming::canon().firstCollisionSuffix, 1);
    EXPECT_EQ(PhotoNaming::sony().firstCollisionSuffix, 2);
    QLocale::setDefault(saved);
}

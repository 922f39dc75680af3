#pragma once
// One shot of an end-to-end run with RAW on, the same for every make: the image quality set
// through the engine, the "Keep RAW files" switch, the release, then what landed in the save
// folder: the new files (each one readable: RAW files give LibRaw their embedded preview, the
// pictures decode), the photo count, the RAW side files, and the preview shown.

#include "KivoCore/ImageHelpers.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Engine/PreviewDecoder.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <gtest/gtest.h>

namespace RawShotSteps {

struct Shot {
    QString quality;        // an image-quality label of the engine's options
    bool keepRaw = false;   // "Keep RAW files": RAW files count as photos and give the preview
    QStringList extensions; // of the files the shot lands, sorted
    int photos = 0;         // photos it adds
    int sideFiles = 0;      // RAW side files it adds
};

inline bool isRawExtension(const QString& extension)
{
    return extension == QLatin1String("nef") || extension == QLatin1String("arw") || extension == QLatin1String("cr3");
}

// `Engine` is a make's engine: the camera contract and its RAW side-file list.
template <typename Engine>
void takeAndCheck(Engine& engine, const QDir& folder, const Shot& shot)
{
    SCOPED_TRACE(shot.quality.toStdString() + (shot.keepRaw ? ", Keep RAW files on" : ", Keep RAW files off"));
    if (engine.imageQuality() != shot.quality) {
        ASSERT_TRUE(engine.imageQualityOptions().contains(shot.quality))
            << engine.imageQualityOptions().join(QLatin1String(" | ")).toStdString();
        ASSERT_TRUE(KivoTest::runTask(engine.setImageQuality(shot.quality), 30000));
        ASSERT_TRUE(KivoTest::waitUntil([&] { return engine.imageQuality() == shot.quality; }, 10000))
            << engine.imageQuality().toStdString();
    }
    KivoPTPKit::EngineSettings::shared().setTreatsRawAsPhoto(shot.keepRaw);
    const QStringList before = folder.entryList(QDir::Files, QDir::Name);
    const int photos = engine.savedPhotoCount();
    const auto shown = engine.lastCapturedImage();
    // The shot's own files among the side files (the list may be rebuilt when the switch flips).
    auto sideFilesAmong = [&engine](const QStringList& names) {
        int n = 0;
        for (const QUrl& url : engine.savedRawURLs()) n += names.contains(url.fileName()) ? 1 : 0;
        return n;
    };

    ASSERT_TRUE(KivoTest::runTask(engine.takePicture(), 30000));
    QStringList landed;
    ASSERT_TRUE(KivoTest::waitUntil(
        [&] {
            landed = folder.entryList(QDir::Files, QDir::Name);
            for (const QString& name : before) landed.removeOne(name);
            return landed.size() >= shot.extensions.size() && engine.savedPhotoCount() >= photos + shot.photos
                   && sideFilesAmong(landed) >= shot.sideFiles && !engine.isDownloading();
        },
        30000))
        << landed.join(QLatin1Char(' ')).toStdString() << "; photos " << engine.savedPhotoCount() - photos;
    QStringList extensions;
    for (const QString& name : landed) {
        const QString extension = QFileInfo(name).suffix().toLower();
        extensions.append(extension);
        const auto preview = KivoCore::ImageHelpers::thumbnailImage(folder.filePath(name), 2048);
        EXPECT_TRUE(preview && !preview->isNull()) << name.toStdString() << (isRawExtension(extension) ? ": no embedded preview" : ": does not decode");
    }
    extensions.sort();
    EXPECT_EQ(extensions, shot.extensions);
    EXPECT_EQ(engine.savedPhotoCount(), photos + shot.photos);
    EXPECT_EQ(sideFilesAmong(landed), shot.sideFiles);
    // Previews come when decoded, one after another: wait for this shot's to be all in, so
    // that none is still on its way when the next shot starts.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return KivoPTPKit::PreviewDecoder::of(&engine)->pending() == 0; }, 10000));
    if (shot.photos > 0) {
        // A new preview, of one of the shot's photos: with a RAW file alone and "Keep RAW files"
        // on, the RAW file's own.
        ASSERT_TRUE(engine.lastCapturedImage());
        EXPECT_NE(engine.lastCapturedImage(), shown);
        bool ofThisShot = false;
        for (const QString& name : landed)
            if (const auto preview = KivoPTPKit::PreviewDecoder::decodeNow(folder.filePath(name)))
                ofThisShot = ofThisShot || *preview == *engine.lastCapturedImage();
        EXPECT_TRUE(ofThisShot) << "the preview shown is none of this shot's files";
    } else {
        EXPECT_EQ(engine.lastCapturedImage(), shown) << "a RAW side file changes no preview";
    }
}

} // namespace RawShotSteps

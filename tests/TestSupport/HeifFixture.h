#pragma once
// Small real HEIF photos made at test time with libheif's own HEVC encoder.

#include <QByteArray>
#include <QColor>

namespace KivoTest {

struct HeifPhoto {
    int width = 64;  // stored pixels, before the orientation is applied
    int height = 32;
    QColor left = Qt::red;   // the left half of the stored pixels
    QColor right = Qt::blue; // the right half
    bool noisyRight = false; // the right half is noise, encoded losslessly: a large file
    int orientation = 1;     // the EXIF orientation, written as the file's rotation and mirroring
    QByteArray exif;         // an EXIF block (TIFF header first), or none
};

// The HEIF file's bytes; empty when libheif cannot encode here.
QByteArray heifPhoto(const HeifPhoto& photo);

// A minimal EXIF block (TIFF header first) with DateTimeOriginal and, when not empty,
// OffsetTimeOriginal.
QByteArray exifWithCaptureTime(const QByteArray& dateTimeOriginal, const QByteArray& offset);

} // namespace KivoTest

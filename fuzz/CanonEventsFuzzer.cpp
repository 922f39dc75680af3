// Canon EOS GetEvent (0x9116) data phases: the record reader, every typed accessor, the reply
// summaries, and the engine's dispatch of the records (property values, allowed-value lists,
// transfer requests, card counts, exposure tracking). The same bytes are also pushed to the
// engine as an interrupt event container. A fresh engine per input keeps runs reproducible.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Canon/Protocol/CanonEvent.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualClock.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>

using namespace KivoPTPKit;
using KivoFuzz::require;

namespace {

void readRecords(const QList<CanonEvent>& events, qsizetype n)
{
    qsizetype used = 0;
    for (const CanonEvent& e : events) {
        used += 8 + e.payload.size();
        (void)e.propertyCode();
        (void)e.propertyValue();
        (void)e.propertyValueData();
        (void)e.availableValuesData();
        if (const auto values = e.availablePropertyValues())
            require(values->size() < 512 && values->size() <= e.payload.size() / 4, "allowed values beyond the record");
        (void)e.objectHandle();
        (void)e.objectFileSize();
        (void)e.objectFormatCode();
    }
    require(used <= n, "records hold more bytes than the data phase");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir saveFolder;
    const QByteArray bytes = KivoFuzz::view(data, size);
    const QList<CanonEvent> events = CanonEvent::parseAll(bytes);
    readRecords(events, bytes.size());
    (void)CanonCameraController::eventsReplySummary(bytes);
    (void)CanonCameraController::rawReplySummary(RawDecode::events, bytes);

    CanonCameraManager::setSaveDirectory(saveFolder.path());
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    {
        CanonCameraManager::Environment environment;
        environment.clock = &clock;
        environment.notifications = &center;
        CanonCameraManager engine(environment);
        engine.setTracksShutterRelease(true);
        const QList<quint32> handles = engine.handleEOSEvents(events);
        require(handles.size() <= events.size(), "more transfer requests than records");
        engine.enqueueTransferRequests(handles, QStringLiteral("fuzz"));
        engine.handlePTPEvent(bytes);
        QCoreApplication::processEvents();
        clock.advance(std::chrono::milliseconds(6000)); // the exposure time-out
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return 0;
}

#pragma once
// Fixtures shared by the application shell's tests: a camera engine whose release stays in
// flight until the test lets it return, and a private session bus.

#include "KivoPTPKit/RouterTestEngines.h"

#include "TestSupport/PrivateBus.h"

#include <QCoro/QCoroSignal>

namespace ShellTesting {

class ShutterEngine : public RouterTesting::FakeEngine {
    Q_OBJECT
public:
    using FakeEngine::FakeEngine;
    QCoro::Task<> takePicture() override {
        ++releases;
        co_await qCoro(this, &ShutterEngine::releaseDone);
    }
    void finishRelease() { emit releaseDone(); }
    int releases = 0;

signals:
    void releaseDone();
};

using PrivateBus = KivoTest::PrivateBus;

} // namespace ShellTesting

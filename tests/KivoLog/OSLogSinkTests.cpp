/*
 * Sends log entries through an OSLogSink into a captured journal, then compares the records field
 * by field, in order.
 */
#include "LogTestSupport.h"

#include "KivoLog/OSLogSink.h"

#include <gtest/gtest.h>

using namespace KivoLog;

TEST(OSLogSink, SendsMessageWithPriorityCategoryAndSubsystem) {
    KivoLogTest::JournalCapture journal;
    OSLogSink sink(QStringLiteral("org.kivo.test"), journal.writer());
    // The numbers are syslog severities, lower being more urgent.
    const struct {
        LogLevel level;
        const char* priority;
    } cases[] = {{LogLevel::error, "PRIORITY=3"}, {LogLevel::info, "PRIORITY=6"}, {LogLevel::debug, "PRIORITY=7"}};
    for (const auto& c : cases) {
        // The brackets and line feed must arrive unchanged inside one MESSAGE field.
        sink.write(LogEntry{QDateTime::currentDateTime(), c.level, QStringLiteral("ptp"),
                            QStringLiteral("opened [session]\nsecond line"), QStringLiteral("PTPSession.cpp"), 42});
    }
    // An empty category must still yield its field, last in the record.
    sink.write(LogEntry{QDateTime::currentDateTime(), LogLevel::info, QString(), QStringLiteral("x"), QString(), 0});

    const auto records = journal.records();
    // A wrong count ends the test here, because the checks below index up to records[3].
    ASSERT_EQ(records.size(), 4);
    for (int i = 0; i < 3; ++i) {
        // Only the message is the text; file and line are not passed on.
        EXPECT_EQ(records[i], (QList<QByteArray>{"MESSAGE=opened [session]\nsecond line", cases[i].priority,
                                                 "SUBSYSTEM=org.kivo.test", "CATEGORY=ptp"}));
    }
    EXPECT_EQ(records[3].last(), QByteArray("CATEGORY="));
}

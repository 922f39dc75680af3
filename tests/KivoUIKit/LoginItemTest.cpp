/*
 * Checks the login item functions directly, without widgets: quoting and parsing of Exec values,
 * registering and unregistering, and the status read back from the desktop entry. A test writes an
 * entry or registers one, then asks status(), which depends on the entry's flags and on whether
 * its program can be found. The tests share one entry path, so each that touches it removes the
 * entry at the end.
 */
#include "KivoUIKit/LoginItem.h"
#include "Platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using KivoUIKit::LoginItem;
using Status = LoginItem::Status;

namespace {

// The body must bring its own Exec line, since none is written here and the status depends on it.
void writeEntry(const QByteArray& body)
{
    QDir().mkpath(Platform::Folders::autostart());
    QFile file(LoginItem::entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Desktop Entry]\nType=Application\nName=Test\n" + body);
}

// Cleans up at the end only, so a test that expects no entry at its start relies on the earlier
// ones having cleaned up.
struct CleanEntry {
    ~CleanEntry() { QFile::remove(LoginItem::entryPath()); }
};

} // namespace

TEST(UIKitLoginItem, ExecValuesRoundTripAwkwardPaths)
{
    // One path holds spaces, both kinds of quotes, a dollar, a percent sign, a backslash and
    // backticks; the empty last argument must survive as well.
    const QStringList argv{QStringLiteral("/opt/My App/bin/it's \"kivo\" $HOME 100% back\\slash`tick`"),
                           QStringLiteral("--flag"), QString()};
    const QString value = LoginItem::execValue(argv);
    // A percent sign starts a field code in Exec, so it is written doubled: "100%% back" no longer
    // contains "100% ".
    EXPECT_FALSE(value.contains(QLatin1String("100% "))) << value.toStdString();
    EXPECT_EQ(LoginItem::parseExec(value), argv) << value.toStdString();
    EXPECT_EQ(LoginItem::execValue({"/usr/bin/kivo"}), "/usr/bin/kivo");
    // Unbalanced quotes are refused; the string escape \s is a space, which splits unless quoted.
    EXPECT_FALSE(LoginItem::parseExec(QStringLiteral("\"/usr/bin/kivo")));
    EXPECT_EQ(LoginItem::parseExec(QStringLiteral("/usr/bin/a\\sb -x")), (QStringList{"/usr/bin/a", "b", "-x"}));
    EXPECT_EQ(LoginItem::parseExec(QStringLiteral("\"/usr/bin/a\\sb\" -x")), (QStringList{"/usr/bin/a b", "-x"}));
}

TEST(UIKitLoginItem, RegisterUnregisterAndTheUserStates)
{
    CleanEntry clean;
    ASSERT_TRUE(LoginItem::entryPath().startsWith(Platform::Folders::autostart() + "/"));
    EXPECT_EQ(LoginItem::status(), Status::notRegistered);
    LoginItem::registerItem();
    EXPECT_EQ(LoginItem::status(), Status::enabled);
    EXPECT_TRUE(LoginItem::isEnabled());
    QFile written(LoginItem::entryPath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("Exec=" + LoginItem::execValue({LoginItem::bundlePath()}).toUtf8()));
    written.close();
    LoginItem::unregisterItem();
    EXPECT_EQ(LoginItem::status(), Status::notRegistered);
    LoginItem::unregisterItem();  // nothing there is fine

    // Turned off by the user: register leaves it alone.
    for (const QByteArray& off : {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        // Each pass overwrites the entry, so both ways of being off start from a fresh file.
        writeEntry("Exec=/bin/sh\n" + off);
        EXPECT_EQ(LoginItem::status(), Status::requiresApproval);
        EXPECT_FALSE(LoginItem::isEnabled());
        LoginItem::registerItem();
        EXPECT_EQ(LoginItem::status(), Status::requiresApproval);
    }

    // The program moved away: notFound, and registering again points at this build.
    QTemporaryDir dir;
    // The temporary folder exists but "gone" was never made in it. The quotes keep the path with
    // its space in one piece.
    writeEntry("Exec=\"" + dir.filePath("gone/kivo app").toUtf8() + "\" --x\n");
    EXPECT_EQ(LoginItem::status(), Status::notFound);
    // A bare command name without a folder also counts as found.
    writeEntry("Exec=sh -c true\n");
    EXPECT_EQ(LoginItem::status(), Status::enabled);
    writeEntry("Exec=\n");
    EXPECT_EQ(LoginItem::status(), Status::notFound);
    // An entry without a usable program is overwritten, unlike one the user turned off.
    LoginItem::registerItem();
    EXPECT_EQ(LoginItem::status(), Status::enabled);
}

TEST(UIKitLoginItem, ALinkInPlaceOfTheEntryIsReplacedNotWrittenThrough)
{
    CleanEntry clean;
    QTemporaryDir dir;
    const QString target = dir.filePath("target.desktop");
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep me");
    t.close();
    // The link cannot be made unless its folder exists.
    QDir().mkpath(Platform::Folders::autostart());
    ASSERT_TRUE(QFile::link(target, LoginItem::entryPath()));
    LoginItem::registerItem();
    EXPECT_FALSE(QFileInfo(LoginItem::entryPath()).isSymLink());
    // Reopening the target reads what is on disk now; writing through the link would have changed
    // it.
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), "keep me");
}

TEST(UIKitLoginItem, NamesExplanationsAndPlaces)
{
    EXPECT_EQ(LoginItem::name(Status::requiresApproval), ".requiresApproval");
    // 7 is outside the enum: the name falls back to the number, while the explanation is empty.
    EXPECT_EQ(LoginItem::name(Status(7)), "unknown (7)");
    EXPECT_FALSE(LoginItem::explanation(Status(7)));
    EXPECT_EQ(LoginItem::explanation(Status::enabled), "Will launch at login.");
    const struct {
        const char* path;
        // Whole folder names count, not leading letters: /usrlocal and /optional are outside, and
        // so is /usr itself.
        bool inside;
    } places[] = {{"/usr/bin/kivo", true}, {"/opt/kivo/kivo", true}, {"/usr", false},
                  {"/usrlocal/kivo", false}, {"/home/me/.local/bin/kivo", false}, {"/optional/x", false}};
    for (const auto& p : places) EXPECT_EQ(LoginItem::isInApplications(QString::fromLatin1(p.path)), p.inside) << p.path;
}

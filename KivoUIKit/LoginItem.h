#pragma once
// Launching the application at login through its XDG autostart entry
// (Folders::autostart()/<app id>.desktop), and the registration state in words a tester can act
// on. No state of its own: every read looks at the entry afresh. GUI thread (file access is a
// single small file).

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace KivoUIKit {

class LoginItem {
public:
    // The state of the entry; other raw numbers are possible in principle and shown as unknown.
    enum class Status : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    // A failed register or unregister: what() is the user's text, detail() the full record.
    class Error : public std::runtime_error {
    public:
        Error(const QString& text, QString path, QString reason);
        QString detail() const;

    private:
        QString m_path;
        QString m_reason;
    };

    // No entry: notRegistered. An entry switched off by the user (Hidden=true or
    // X-GNOME-Autostart-enabled=false): requiresApproval. An entry whose program is gone:
    // notFound. Otherwise enabled.
    static Status status();
    static bool isEnabled() { return status() == Status::enabled; }
    // Writes the entry for the running program (atomically; a link in its place is replaced, never
    // followed). An entry the user switched off is left alone: only the user turns it back on.
    static void registerItem();
    // Removes the entry; no entry is not an error.
    static void unregisterItem();
    // Shows the entry (or the autostart folder) in the file manager.
    static void openSystemSettings();

    static QString entryPath();
    // The running program.
    static QString bundlePath();
    static bool isInApplications() { return isInApplications(bundlePath()); }
    // True for a program installed under /usr/ or /opt/.
    static bool isInApplications(const QString& path);

    static QString name(Status status);
    static std::optional<QString> explanation(Status status);

    // The Exec= value for a command line, and back (desktop entry quoting, then string escapes;
    // % doubled). parseExec gives nullopt for a malformed value.
    static QString execValue(const QStringList& argv);
    static std::optional<QStringList> parseExec(const QString& value);
};

} // namespace KivoUIKit

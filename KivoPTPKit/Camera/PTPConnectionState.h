#pragma once
// Connection state of a camera engine as the screens show it.

#include <QString>

namespace KivoPTPKit {

class PTPConnectionState {
public:
    enum class Kind { error, disconnected, searching, connecting, connected };

    PTPConnectionState() = default;
    static PTPConnectionState error(QString message) { return PTPConnectionState(Kind::error, std::move(message)); }
    static PTPConnectionState disconnected() { return PTPConnectionState(Kind::disconnected); }
    static PTPConnectionState searching() { return PTPConnectionState(Kind::searching); }
    static PTPConnectionState connecting() { return PTPConnectionState(Kind::connecting); }
    static PTPConnectionState connected() { return PTPConnectionState(Kind::connected); }

    Kind kind() const { return m_kind; }
    // The message to show; empty unless the kind is error.
    const QString& errorMessage() const { return m_message; }
    bool isConnected() const { return m_kind == Kind::connected; }

    friend bool operator==(const PTPConnectionState&, const PTPConnectionState&) = default;

private:
    explicit PTPConnectionState(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind = Kind::disconnected;
    QString m_message;
};

} // namespace KivoPTPKit

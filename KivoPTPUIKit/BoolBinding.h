#pragma once
// A two-way binding to a Boolean the host owns (e.g. a user default): read it, write it, and
// optionally hear of its changes. GUI thread only.

#include <functional>

class QObject;

namespace KivoPTPUIKit {

struct BoolBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
    // Calls the handler after every change of the value, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> handler)> observe;
};

} // namespace KivoPTPUIKit

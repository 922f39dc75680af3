#pragma once
// A two-way link to a value the caller owns: read it with get, write it with set.

#include <functional>

namespace KivoUIKit {

template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
};

} // namespace KivoUIKit

/*
 * Builds error values from an errno, a std::error_code or another error, and searches the
 * resulting chain for a POSIX code.
 */
#include "Platform/FileError.h"

#include <cstring>

namespace Platform {

FileError FileError::posix(int errnoValue)
{
    return FileError{QStringLiteral("POSIX"), errnoValue, nullptr, QString::fromLocal8Bit(std::strerror(errnoValue))};
}

FileError FileError::fromErrorCode(const std::error_code& error)
{
    // Both categories number their errors by errno on Linux, so these become POSIX errors that
    // hasPosixCode() can find; other categories keep their own name as domain.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return posix(error.value());
    return FileError{QString::fromUtf8(error.category().name()), error.value(), nullptr,
                     QString::fromStdString(error.message())};
}

FileError FileError::wrapping(QString domain, int code, QString description, FileError inner)
{
    return FileError{std::move(domain), code, std::make_shared<const FileError>(std::move(inner)), std::move(description)};
}

bool FileError::hasPosixCode(int errnoValue) const
{
    // Starts with this error and follows the underlying links until a null one ends the chain.
    for (const FileError* e = this; e; e = e->underlying.get()) {
        if (e->domain == QLatin1String("POSIX") && e->code == errnoValue) return true;
    }
    return false;
}

} // namespace Platform

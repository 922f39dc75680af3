#pragma once
// Readable GoogleTest output for Qt values: a failing expectation names a string or a size
// instead of dumping its bytes. Found by argument-dependent lookup, so the printers live in
// Qt's namespace. GoogleTest's printer of a type is one inline function per binary, so the build
// gives this header to every file of every test binary (kivo_add_test): no file is left with a
// byte-dumping copy that the linker could keep for all of them.

#include <QSize>
#include <QString>
#include <QStringList>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']'; }
inline void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << " x " << size.height(); }
QT_END_NAMESPACE

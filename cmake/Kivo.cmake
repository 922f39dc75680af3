# kivo_add_test(<Module> SOURCES <files...> LIBRARIES <targets...> [GUI])
# One GoogleTest binary per module, registered with CTest under the module's name.
function(kivo_add_test module)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBRARIES" ${ARGN})
  set(target tests_${module})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE KivoTestMainGui)
  else()
    target_link_libraries(${target} PRIVATE KivoTestMainCore)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} KivoTestSupport GTest::gtest GTest::gmock)
  if(ARG_GUI)
    kivo_precompile(${target} QCORO WIDGETS TEST)
  else()
    kivo_precompile(${target} QCORO TEST)
  endif()
  # GoogleTest's printer of a type is one inline function per binary: every file of a test binary
  # takes the readable Qt printers, or the linker may keep some file's byte-dumping copy for all.
  if(NOT KIVO_PCH)
    target_compile_options(${target} PRIVATE -include ${KIVO_TEST_PRINTERS})
  endif()
  add_test(NAME ${module} COMMAND ${target})
  set_tests_properties(${module} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
    TIMEOUT 1200)
endfunction()

# Precompiled headers. Every translation unit here parses some 4 to 5 MB of Qt (and, in the
# tests, GoogleTest) headers, about half of its compile time in the sanitizer build; each library
# and test binary now parses them once. Only headers that every TU of a target can take: Qt
# containers and QObject, QCoro's task, the standard library's most used ones.
# ccache caches both the header and its users with the sloppiness that scripts/build sets.
option(KIVO_PCH "Precompile the common Qt, QCoro and GoogleTest headers" ON)
set(KIVO_PCH_QT <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray> <QtCore/QList>
    <QtCore/QMap> <QtCore/QHash> <QtCore/QDateTime> <QtCore/QVariant> <QtCore/QPointer> <QtCore/QTimer>
    <functional> <memory> <optional> <vector>)
set(KIVO_PCH_QCORO <QCoro/QCoroTask>)
set(KIVO_PCH_WIDGETS <QtGui/QImage> <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QPushButton>
    <QtWidgets/QBoxLayout>)
set(KIVO_TEST_PRINTERS ${PROJECT_SOURCE_DIR}/tests/TestSupport/QtPrinters.h)
set(KIVO_PCH_TEST <gtest/gtest.h> <gmock/gmock.h> ${KIVO_TEST_PRINTERS})

# kivo_precompile(<target> [QCORO] [WIDGETS] [TEST])
function(kivo_precompile target)
  if(NOT KIVO_PCH OR NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(ARG "QCORO;WIDGETS;TEST" "" "" ${ARGN})
  set(headers ${KIVO_PCH_QT})
  if(ARG_QCORO)
    list(APPEND headers ${KIVO_PCH_QCORO})
  endif()
  if(ARG_WIDGETS)
    list(APPEND headers ${KIVO_PCH_WIDGETS})
  endif()
  if(ARG_TEST)
    list(APPEND headers ${KIVO_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

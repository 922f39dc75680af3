#pragma once
// Points HOME and every XDG_* variable at a fresh temporary folder before the application
// object exists, so no test reads or writes the real user's files.
namespace KivoTest {
void isolateEnvironment();
}

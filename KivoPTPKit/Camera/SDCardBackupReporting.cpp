/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include "KivoPTPKit/Camera/SDCardBackupReporting.h"

namespace KivoPTPKit {

SDCardBackupReporting::~SDCardBackupReporting() = default;

} // namespace KivoPTPKit

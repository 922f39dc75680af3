/*
 * Defines the defaulted destructor of SDCardBackupReporting outside its class.
 */
#include "KivoPTPKit/SDCardBackupReporting.h"

namespace KivoPTPKit {

SDCardBackupReporting::~SDCardBackupReporting() = default;

} // namespace KivoPTPKit

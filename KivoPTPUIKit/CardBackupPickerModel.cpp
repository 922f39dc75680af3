/*
 * Gives the abstract picker model its out-of-line destructor.
 */
#include "KivoPTPUIKit/CardBackupPickerModel.h"

namespace KivoPTPUIKit {

CardBackupPickerModel::~CardBackupPickerModel() = default;

} // namespace KivoPTPUIKit

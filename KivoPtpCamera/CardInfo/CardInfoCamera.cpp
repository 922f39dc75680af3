#include "KivoPtpCamera/CardInfo/CardInfoCamera.h"

namespace KivoPtpCamera {

CardInfoCamera::~CardInfoCamera() = default;

} // namespace KivoPtpCamera

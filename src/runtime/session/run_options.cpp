/*
 * Substitutes the neutral factor 1.0 for an unusable gyro calibration, leaving the record
 * unchanged.
 */
#include "runtime/session/run_options.h"

#include <cmath>

namespace gbaostrel {

float effective_gyro_calibration(const RunOptions& options) {
    const float factor = options.gyro_calibration;
    return (std::isfinite(factor) && factor > 0.0f) ? factor : 1.0f;
}

}  // namespace gbaostrel

// The plan of a bare image (no ELF).
#include <stdexcept>

#include "plan_sources.h"

namespace translate {

ImagePlan plan_from_image(const CodeImageBytes&, bool) {
    throw std::runtime_error("an image without its ELF needs the code finder, which this build lacks");
}

}  // namespace translate

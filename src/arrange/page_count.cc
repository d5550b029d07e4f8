// The page-count rule: how many 1024-row pages an arrangement needs.

#include "arrange/arrange.h"

namespace texpage {

int page_count_for(int maxy) {
  return maxy / page_side + (maxy % page_side != 0 ? 1 : 0);
}

}  // namespace texpage

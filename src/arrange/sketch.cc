// The HTML sketch of the arrangement on standard output.

#include "arrange/arrange.h"

namespace texpage {

void write_sketch(std::span<const subtexture> subs, std::FILE* out) {
  std::fputs("<style>div { font-size: 8px; position: absolute; background-color: #77f; }</style>\n",
             out);
  for (const subtexture& s : subs)
    std::fprintf(out, "<div style='left: %u; top: %u; width: %u; height: %u'>%s</div>\n",
                 unsigned(s.x), unsigned(s.y), unsigned(s.width), unsigned(s.height),
                 s.name.c_str());
}

}  // namespace texpage

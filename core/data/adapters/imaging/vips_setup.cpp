#include "core/data/adapters/imaging/vips_setup.h"

#include <magick/MagickCore.h>
#include <vips/vips.h>
// After vips.h, which it needs; vips.h leaves it out.
#include <vips/vector.h>

namespace hollvane::adapters::imaging {

// "map" and "disk" are 0 so that a raster too big for memory fails instead
// of spilling into a file-backed cache: a mapped file on a full disk faults
// just like liborc's code buffer. "area" and the sides match the image
// adapter's pixel limit. Later policies cannot widen these rights: the
// last policy that matches a coder decides, and this one is loaded last.
const char* const kMagickPolicy =
    "<policymap>"
    "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"coder\" rights=\"read\" pattern=\"{BMP,BMP2,BMP3,ICO,ICON,CUR}\"/>"
    "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
    "<policy domain=\"resource\" name=\"memory\" value=\"2GiB\"/>"
    "<policy domain=\"resource\" name=\"map\" value=\"0\"/>"
    "<policy domain=\"resource\" name=\"disk\" value=\"0\"/>"
    "<policy domain=\"resource\" name=\"area\" value=\"150000000\"/>"
    "<policy domain=\"resource\" name=\"width\" value=\"100000\"/>"
    "<policy domain=\"resource\" name=\"height\" value=\"100000\"/>"
    "</policymap>";

namespace {

// Installs the policy before libvips' ImageMagick loader first runs; its
// own start of ImageMagick then finds it already started and changes
// nothing. A policy that does not take leaves ImageMagick unusable rather
// than unbounded.
bool StartImageMagick() {
  MagickCoreGenesis("hollvane", MagickFalse);
  ExceptionInfo* exception = AcquireExceptionInfo();
  const bool installed = SetMagickSecurityPolicy(kMagickPolicy, exception) == MagickTrue;
  DestroyExceptionInfo(exception);
  if (!installed) return false;
  // Limits set in the environment (MAGICK_TIME_LIMIT and the like) would
  // otherwise stay; the time limit would end the process (see the header).
  SetMagickResourceLimit(TimeResource, MagickResourceInfinity);
  SetMagickResourceLimit(MapResource, 0);
  SetMagickResourceLimit(DiskResource, 0);
  return true;
}

}  // namespace

bool StartVips() {
  static const bool ready = [] {
    const bool magick = StartImageMagick();
    if (VIPS_INIT("hollvane") != 0) return false;
    vips_vector_set_enabled(FALSE);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // Without its policy ImageMagick must not run at all.
    if (!magick) vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    return true;
  }();
  return ready;
}

}  // namespace hollvane::adapters::imaging

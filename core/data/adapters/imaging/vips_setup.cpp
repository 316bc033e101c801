#include "core/data/adapters/imaging/vips_setup.h"

#include <dlfcn.h>
#include <magick/MagickCore.h>

#include <cstdlib>

#include "core/data/adapters/allowed_cpus.h"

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

// The ImageMagick calls that install the policy.
struct Magick {
#define HOLLVANE_MAGICK_CALLS(X) \
  X(MagickCoreGenesis) X(AcquireExceptionInfo) X(SetMagickSecurityPolicy) X(DestroyExceptionInfo) X(SetMagickResourceLimit)
#define HOLLVANE_MAGICK_ENTRY(name) decltype(&::name) name = nullptr;
  HOLLVANE_MAGICK_CALLS(HOLLVANE_MAGICK_ENTRY)
#undef HOLLVANE_MAGICK_ENTRY
};

// Fills `table` from its library (by the soname of the one the build
// compiled against), kept open for the life of the process; false when the
// library or an entry is missing.
#define HOLLVANE_RESOLVE(name) ok = ok && (table.name = reinterpret_cast<decltype(table.name)>(dlsym(lib, #name)));
bool OpenVips(Vips& table) {
  void* lib = dlopen(HOLLVANE_VIPS_SONAME, RTLD_NOW | RTLD_LOCAL);
  bool ok = lib != nullptr;
  HOLLVANE_VIPS_CALLS(HOLLVANE_RESOLVE)
  return ok;
}

bool OpenMagick(Magick& table) {
  void* lib = dlopen(HOLLVANE_MAGICKCORE_SONAME, RTLD_NOW | RTLD_LOCAL);
  bool ok = lib != nullptr;
  HOLLVANE_MAGICK_CALLS(HOLLVANE_RESOLVE)
  return ok;
}
#undef HOLLVANE_RESOLVE

// Installs the policy before libvips' ImageMagick loader first runs; its
// own start of ImageMagick then finds it already started and changes
// nothing. A policy that does not take leaves ImageMagick unusable rather
// than unbounded.
bool StartImageMagick() {
  Magick magick;
  if (!OpenMagick(magick)) return false;
  magick.MagickCoreGenesis("hollvane", MagickFalse);
  ExceptionInfo* exception = magick.AcquireExceptionInfo();
  const bool installed = magick.SetMagickSecurityPolicy(kMagickPolicy, exception) == MagickTrue;
  magick.DestroyExceptionInfo(exception);
  if (!installed) return false;
  // Limits set in the environment (MAGICK_TIME_LIMIT and the like) would
  // otherwise stay; the time limit would end the process (see the header).
  magick.SetMagickResourceLimit(TimeResource, MagickResourceInfinity);
  magick.SetMagickResourceLimit(MapResource, 0);
  magick.SetMagickResourceLimit(DiskResource, 0);
  return true;
}

// Whether the user chose libvips' worker count, read as libvips reads it:
// the first of its two variables that is set, when it holds a positive
// number.
bool ConcurrencyChosen() {
  const char* value = std::getenv("VIPS_CONCURRENCY");
  if (value == nullptr) value = std::getenv("IM_CONCURRENCY");
  return value != nullptr && std::atoi(value) > 0;
}

}  // namespace

const Vips* StartVips() {
  static const Vips* const ready = []() -> const Vips* {
    static Vips vips;
    if (!OpenVips(vips)) return nullptr;
    const bool magick = StartImageMagick();
    // The check VIPS_INIT makes: the library's interface is the one the
    // headers describe.
    if (vips.vips_version(3) - vips.vips_version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) return nullptr;
    if (vips.vips_init("hollvane") != 0) return nullptr;
    vips.vips_vector_set_enabled(FALSE);
    if (const int cpus = AllowedCpus(); cpus > 0 && !ConcurrencyChosen()) vips.vips_concurrency_set(cpus);
    vips.vips_cache_set_max(0);
    vips.vips_cache_set_max_mem(0);
    vips.vips_cache_set_max_files(0);
    // Without its policy ImageMagick must not run at all.
    if (!magick) vips.vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    return &vips;
  }();
  return ready;
}

}  // namespace hollvane::adapters::imaging

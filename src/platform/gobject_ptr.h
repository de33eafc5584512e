// GPtr<T>: owns one reference to a GObject and drops it when it goes. For the
// GLib-based layers (token protection, the desktop shell); no thread rules
// beyond those of the object itself.
#pragma once

#include <glib-object.h>

#include <memory>

namespace qd {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace qd

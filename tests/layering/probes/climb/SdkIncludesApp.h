#pragma once
// Must stop the configuration: the application's header, reached from a
// platform target by a path out of this folder.
#include "../../../../app/AppDelegate.h"

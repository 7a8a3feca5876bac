// NullNotifier is defined in its header: it drops every notice.
#include "platform/null/backends_null.h"

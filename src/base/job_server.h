// The job server of a parallel make: its client is the system's, in
// platform/job_server.h.
#pragma once

#include "platform/job_server.h"

#include <gtest/gtest.h>

#include "support/url.h"

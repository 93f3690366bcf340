#pragma once

// connector::Promise and connector::Future live together.
#include "connector/Future.h"

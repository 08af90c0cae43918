#include "numeric/text.hpp"

#include <doctest.hpp>

// Headers almost every test includes; compiled once for all test programs.
#pragma once
#include "common/pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#pragma once

// The record behind a Velorin::DissectedSampleInterface: one queued sample, or none.

#include <memory>

#include "Velorin/DissectedSampleInterface.h"

class DissectedSample;

struct Velorin::DissectedSampleInterface::Holder {
    std::shared_ptr<DissectedSample> sample;
};

#pragma once

#include "system/dnd/Switch.h"

namespace dnd {

// dunst: its "paused" property holds notifications back and shows them when it ends. The pause
// lives in the server only.
class DunstSwitch final : public Switch {
public:
    using Switch::Switch;

    void read(Read done) override;
    void write(const Setting& setting, Written done) override;
    bool lasting() const override { return false; }
};

} // namespace dnd

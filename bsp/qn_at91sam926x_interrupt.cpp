// The board's interrupt controllers for the platform's interrupt framework:
// the AIC as the root and one controller per cascaded PIO line (PIOA on AIC
// source 2, PIOB on source 3, PIOD on source 4, which PIOC and PIOE share).
//
// Nesting comes from the level masks, not from the AIC's own priority logic:
// every AIC source keeps hardware priority 0, and each level change rewrites
// the whole interrupt mask of the AIC or of the port from enableMask AND the
// level's mask.
#include "bsp/bsp.h"
#include "bsp/interrupt.h"
#include "hw/at91sam9263.h"
#include "hw/reg.h"

using namespace at91;

namespace {

constexpr Value TopLevel = InterruptLevels - 1;
constexpr Value NoLine = 0xFFFFFFFF;  // -1: nothing pending
// AIC_SPU holds this, so a spurious interrupt reads it from AIC_IVR.
constexpr Value SpuriousVector = 0xFFFFFFFF;

constexpr Value AicFirstVector = 5;
constexpr Value PioAFirstVector = 37, PioBFirstVector = 69, PioDFirstVector = 101;

InterruptControllerRecord aicController;
InterruptControllerRecord pioAController;
InterruptControllerRecord pioBController;
// Lines are the pins of PIOD; PIOC and PIOE share its AIC line but have none.
InterruptControllerRecord pioDController;

// The port a PIO record drives, found by its first vector; 0 for none.
uint32_t portOf(const InterruptControllerRecord* record) {
    switch (record->firstVector) {
    case PioAFirstVector: return pio::PIOA;
    case PioBFirstVector: return pio::PIOB;
    case PioDFirstVector: return pio::PIOD;
    default: return 0;
    }
}

Value levelEnables(const InterruptControllerRecord* record, Value level) {
    return record->enableMask & record->levelMask[level];
}

Value clearMaskBit(InterruptControllerRecord* record, Value line, Value level) {
    record->levelMask[level] &= ~(1u << line);
    return record->levelMask[level];
}

Value setMaskBit(InterruptControllerRecord* record, Value line, Value level) {
    record->levelMask[level] |= 1u << line;
    return record->levelMask[level];
}

// Fields 1 to 15 and the board's words from 23 on; the framework owns the rest.
void fillRecord(InterruptControllerRecord* record, Value firstVector) {
    record->topLevel = TopLevel;
    record->firstVector = firstVector;
    record->lineCount = InterruptLinesPerController;
    record->lineTable = record->lines;
    record->reserved = 0;
    record->currentLevel = 0;
}

// --- AIC ---

Value AicSetCurrentLevel(InterruptControllerRecord* record, Value level) {
    record->currentLevel = level;
    const Value enables = levelEnables(record, level);
    hw::write32(aic::IDCR, ~enables);
    hw::write32(aic::IECR, enables);
    return 0;
}

Value AicUpdateLineMasks(InterruptControllerRecord* record, Value line, Value) {
    UpdateInterruptMasks(record, line);
    AicSetCurrentLevel(record, record->currentLevel);
    return 0;
}

// Reading AIC_IVR acknowledges the interrupt: it returns SVR of the source now
// in service, which is its number.
Value AicGetPendingLine(InterruptControllerRecord*) {
    const Value source = hw::read32(aic::IVR);
    if (source == SpuriousVector) {
        // The framework ends no spurious root interrupt: end it here.
        hw::write32(aic::EOICR, 0);
        return NoLine;
    }
    return source;
}

Value AicEndOfInterrupt(InterruptControllerRecord*) {
    hw::write32(aic::EOICR, 0);
    return 0;
}

Value AicClearLevelMaskBit(InterruptControllerRecord* record, Value line, Value level) {
    return clearMaskBit(record, line, level);
}

Value AicSetLevelMaskBit(InterruptControllerRecord* record, Value line, Value level) {
    return setMaskBit(record, line, level);
}

Value AicDisableLine(InterruptControllerRecord* record, Value line) {
    record->enableMask &= ~(1u << line);
    AicSetCurrentLevel(record, record->currentLevel);
    return 0;
}

Value AicEnableLine(InterruptControllerRecord* record, Value line) {
    record->enableMask |= 1u << line;
    AicSetCurrentLevel(record, record->currentLevel);
    return 0;
}

// Sets or clears one bit of AIC_SMR[line], keeping the others; 0 and 1 only.
Value updateSourceMode(Value line, uint32_t bit, Value setting) {
    if (setting > 1) return Failure;
    const uint32_t mode = hw::read32(aic::SMR(line));
    hw::write32(aic::SMR(line), setting ? (mode | bit) : (mode & ~bit));
    return Success;
}

// 1: edge-triggered, 0: level-sensitive.
Value AicSetSense(InterruptControllerRecord*, Value line, Value sense) {
    return updateSourceMode(line, aic::SMR_SRCTYPE_EDGE, sense);
}

// 1: high level or rising edge (external sources), 0: low level or falling edge.
Value AicSetPolarity(InterruptControllerRecord*, Value line, Value polarity) {
    return updateSourceMode(line, aic::SMR_SRCTYPE_HIGH, polarity);
}

// --- PIO ports ---

Value PioSetCurrentLevel(InterruptControllerRecord* record, Value level) {
    record->currentLevel = level;
    const uint32_t port = portOf(record);
    if (port != 0) {
        const Value enables = levelEnables(record, level);
        hw::write32(port + pio::IDR, ~enables);
        hw::write32(port + pio::IER, enables);
    }
    return 0;
}

Value PioUpdateLineMasks(InterruptControllerRecord* record, Value line, Value) {
    UpdateInterruptMasks(record, line);
    PioSetCurrentLevel(record, record->currentLevel);
    return 0;
}

// PIOC and PIOE share PIOD's AIC line but raise no vectors. A pin interrupt
// enabled in one of them (the pin device allows it) holds the level-sensitive
// line while its change flag stays set; reading their PIO_ISR drops it.
void dropSharedLineChanges() {
    (void)hw::read32(pio::PIOC + pio::ISR);
    (void)hw::read32(pio::PIOE + pio::ISR);
}

// The highest-numbered changed and enabled pin. Reading PIO_ISR clears every
// change flag of the port, so lower pins that changed at the same time raise
// no vector of their own.
Value PioGetPendingLine(InterruptControllerRecord* record) {
    const uint32_t port = portOf(record);
    if (port == 0) return NoLine;
    const uint32_t enabled = hw::read32(port + pio::IMR);
    const uint32_t pending = enabled & hw::read32(port + pio::ISR);
    if (pending == 0) {
        // Nothing of PIOD's own: a PIOC or PIOE change raised the shared line,
        // and no end of interrupt of this controller follows a spurious line,
        // so drop it here or the line would stay asserted for ever.
        if (port == pio::PIOD) dropSharedLineChanges();
        return NoLine;
    }
    return 31 - static_cast<Value>(__builtin_clz(pending));
}

// Clears the changes that arrived while the handler ran, on PIOD also those of
// PIOC and PIOE.
Value PioEndOfInterrupt(InterruptControllerRecord* record) {
    const uint32_t port = portOf(record);
    if (port != 0) (void)hw::read32(port + pio::ISR);
    if (port == pio::PIOD) dropSharedLineChanges();
    return 0;
}

Value PioClearLevelMaskBit(InterruptControllerRecord* record, Value line, Value level) {
    return clearMaskBit(record, line, level);
}

Value PioSetLevelMaskBit(InterruptControllerRecord* record, Value line, Value level) {
    return setMaskBit(record, line, level);
}

Value PioDisableLine(InterruptControllerRecord* record, Value line) {
    record->enableMask &= ~(1u << line);
    PioSetCurrentLevel(record, record->currentLevel);
    return 0;
}

Value PioEnableLine(InterruptControllerRecord* record, Value line) {
    record->enableMask |= 1u << line;
    PioSetCurrentLevel(record, record->currentLevel);
    return 0;
}

}  // namespace

extern "C" {

Error PioInterruptControllerInit(InterruptControllerRecord* record, Value firstVector, Value parentVector) {
    record->SetCurrentLevel = PioSetCurrentLevel;
    record->UpdateLineMasks = PioUpdateLineMasks;
    record->GetPendingLine = PioGetPendingLine;
    record->EndOfInterrupt = PioEndOfInterrupt;
    record->ClearLevelMaskBit = PioClearLevelMaskBit;
    record->SetLevelMaskBit = PioSetLevelMaskBit;
    record->DisableLine = PioDisableLine;
    record->EnableLine = PioEnableLine;
    record->SetSense = nullptr;  // pin changes have no sense or polarity
    record->SetPolarity = nullptr;
    fillRecord(record, firstVector);
    return RegisterInterruptController(record, parentVector);
}

Error AT91SAM926X_InterruptControllerInit() {
    InterruptControllerRecord* const root = &aicController;
    root->SetCurrentLevel = AicSetCurrentLevel;
    root->UpdateLineMasks = AicUpdateLineMasks;
    root->GetPendingLine = AicGetPendingLine;
    root->EndOfInterrupt = AicEndOfInterrupt;
    root->ClearLevelMaskBit = AicClearLevelMaskBit;
    root->SetLevelMaskBit = AicSetLevelMaskBit;
    root->DisableLine = AicDisableLine;
    root->EnableLine = AicEnableLine;
    root->SetSense = AicSetSense;
    root->SetPolarity = AicSetPolarity;
    fillRecord(root, AicFirstVector);

    hw::write32(aic::SPU, SpuriousVector);
    // Every source disabled and cleared, its vector its own number, level-
    // sensitive at hardware priority 0; one end of interrupt per source
    // unwinds the AIC's in-service stack whatever the boot loader left there.
    for (Value source = 0; source < InterruptLinesPerController; ++source) {
        const uint32_t bit = 1u << source;
        hw::write32(aic::IDCR, bit);
        hw::write32(aic::ICCR, bit);
        hw::write32(aic::IDCR, bit);
        hw::write32(aic::SVR(source), source);
        hw::write32(aic::SMR(source), 0);
        hw::write32(aic::ICCR, bit);
        hw::write32(aic::EOICR, 0);
    }

    Error result = RegisterInterruptController(root, 0);
    if (result != Success) return result;
    result = PioInterruptControllerInit(&pioAController, PioAFirstVector, vectorOf(pid::PIOA));
    if (result != Success) return result;
    result = PioInterruptControllerInit(&pioBController, PioBFirstVector, vectorOf(pid::PIOB));
    if (result != Success) return result;
    return PioInterruptControllerInit(&pioDController, PioDFirstVector, vectorOf(pid::PIOCDE));
}

}  // extern "C"

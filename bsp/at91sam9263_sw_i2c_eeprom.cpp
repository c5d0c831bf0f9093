// The 24LC16 parameter EEPROM on the software two-wire bus, and the parameter
// store kept in two of its sectors.
//
// Addressing: the chip takes its block number from bits 3..1 of the control
// byte, 0xA0 OR (address >> 8); the master replaces bit 0 with R/W. So bit 8
// of an address never reaches the chip: EEPROM address a lands on chip byte
// 256 * (a >> 9) + (a AND 0xFF), the two halves of every 512-byte stretch are
// the same 256 chip bytes, and chip bytes 1024..2047 are never reached. The
// parameter images stored on boards rely on that placement: the sector at
// address 0 is chip bytes 0..255, the one at 1024 chip bytes 512..767.
//
// The store: reads are served from the RAM image; a write rebuilds it in the
// scratch buffer; a commit writes it into the sector that is not valid, its
// mark last, makes that one valid and only then erases the old sector's
// header, so a whole image stays in the EEPROM at every moment of a commit.
#include "at91sam9263_sw_i2c.h"

#include "kernel/libc.h"

using namespace params;

namespace {

constexpr uint8_t ControlByte = 0xA0;

}  // namespace

extern "C" {

int ReadEEprom_24LC16(uint32_t address, uint8_t* buffer, uint16_t* length) {
    if (address > eeprom::AddressSpace || address + *length > eeprom::AddressSpace) return twi::SdaHeldAfterStop;
    uint32_t done = 0;
    while (done < *length) {
        const uint32_t a = address + done;
        uint16_t chunk = static_cast<uint16_t>(eeprom::ReadChunk - (a & 0xFF));
        if (chunk > *length - done) chunk = static_cast<uint16_t>(*length - done);
        const int r = TWIReadSub1(static_cast<uint8_t>(ControlByte | (a >> 8)), static_cast<uint8_t>(a), buffer + done,
                                  &chunk);
        if (r != twi::Ok) return r;
        // Its first byte timed out and the STOP went through: nothing moves.
        if (chunk == 0) return twi::ClockStretchTimeout;
        done += chunk;
    }
    return twi::Ok;
}

int WriteEEprom_24LC16(uint32_t address, const uint8_t* buffer, uint16_t* length) {
    if (address > eeprom::AddressSpace || *length > eeprom::AddressSpace ||
        address + *length > eeprom::AddressSpace)
        return twi::SdaHeldAfterStop;
    uint32_t done = 0, failures = 0;
    int r = twi::Ok;
    while (done < *length) {
        const uint32_t a = address + done;
        uint16_t page = static_cast<uint16_t>(eeprom::WritePage - (a & (eeprom::WritePage - 1)));
        if (page > *length - done) page = static_cast<uint16_t>(*length - done);
        // Acknowledge polling: while the chip runs the previous page's write
        // cycle it does not answer its control byte; the page goes again at
        // once. The attempts count for the whole call.
        do {
            uint16_t sent = page;
            r = TWIWriteSub1(static_cast<uint8_t>(ControlByte | (a >> 8)), static_cast<uint8_t>(a), buffer + done,
                             &sent);
            if (r != twi::Ok) ++failures;
        } while (r == twi::AddressNack && failures < eeprom::AckPollLimit);
        if (r != twi::Ok) break;
        done += page;
    }
    *length = static_cast<uint16_t>(done);
    return r;
}

}  // extern "C"

// ---- the parameter store -----------------------------------------------------

EEpromParameterStore eepromParameterStore;

namespace {

uint8_t imageBuffers[2][ImageSize];

EEpromParameterStore& store = eepromParameterStore;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void putBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t totalOf(const uint8_t* image) { return be16(image + 2); }

// The byte sum of bytes 0 .. total - 1 without bytes 4 and 5; never past the
// image buffer.
uint16_t byteSum(const uint8_t* image) {
    Value total = totalOf(image);
    if (total > ImageSize) total = ImageSize;
    uint32_t sum = 0;
    for (Value i = 0; i < total; ++i)
        if (i != 4 && i != 5) sum += image[i];
    return static_cast<uint16_t>(sum);
}

uint16_t markOf(const uint8_t* header) {
    const uint16_t mark = be16(header);
    return mark == 0xFFFF ? 0 : mark;
}

uint16_t otherSector(uint16_t sector) { return sector == Sector0 ? Sector1 : Sector0; }

// A walk over the records of an image, bounded by its total length (itself at
// most the image buffer): a record is seen only when its header and its data
// lie wholly before the total.
struct RecordWalk {
    const uint8_t* image;
    Value total;
    Value offset = HeaderSize;

    enum Step { Record, EndMarker, Broken };
    // At a record: its identifier and length; the walk moves past it.
    Step next(uint16_t* identifier, uint8_t* length) {
        if (offset + RecordHeaderSize > total) return Broken;
        decodeParam(image + offset, identifier, length);
        if (*identifier == EndMarkerId) return EndMarker;
        if (offset + RecordHeaderSize + *length > total) return Broken;
        offset += RecordHeaderSize + *length;
        return Record;
    }
};

// Appends bytes to the image being built, refusing to run past the committed
// limit (the end marker still has to follow).
struct ImageBuilder {
    uint8_t* image;
    Value offset = HeaderSize;

    bool fits(Value bytes) const { return offset + bytes + RecordHeaderSize <= CommitLimit; }
    bool record(uint16_t identifier, const uint8_t* data, uint8_t length) {
        if (!fits(RecordHeaderSize + length)) return false;
        encodeParam(image + offset, identifier, length);
        if (length) memcpy(image + offset + RecordHeaderSize, data, length);
        offset += RecordHeaderSize + length;
        return true;
    }
};

// While the chip runs a write cycle it answers no control byte, and a read
// then fails as if the chip were missing: an identification would take both
// sectors for empty. Acknowledge polling with a control byte alone (which
// starts no write) waits for the cycle's end, bounded as a write's polling is.
void awaitWriteCycle() {
    static const uint8_t none[1] = {0};
    for (Value attempt = 0; attempt < eeprom::AckPollLimit; ++attempt) {
        uint16_t length = 0;
        if (TWIWrite(ControlByte, none, &length) != twi::AddressNack) return;
    }
}

// A commit's image goes into its sector so that the sector carries no valid
// mark before the whole image is on the chip: the first page goes first with
// FF FF in place of the mark (which also empties a header that a failed erase
// left behind), then the rest of the image page by page, and the mark last,
// alone. Power lost at any write cycle leaves the sector empty, or the whole
// image under a torn mark that its checksum refuses, never the committing
// header over an old body.
int writeImage(uint16_t sector, const uint8_t* image, uint16_t total) {
    uint8_t first[eeprom::WritePage];
    uint16_t head = static_cast<uint16_t>(total < eeprom::WritePage ? total : eeprom::WritePage);
    memcpy(first, image, head);
    first[0] = first[1] = 0xFF;
    int r = WriteEEprom_24LC16(sector, first, &head);
    if (r != twi::Ok) return r;
    uint16_t rest = static_cast<uint16_t>(total - head);
    r = WriteEEprom_24LC16(sector + head, image + head, &rest);
    if (r != twi::Ok) return r;
    uint16_t mark = 2;
    return WriteEEprom_24LC16(sector, image, &mark);
}

}  // namespace

extern "C" {

uint16_t generateChkSum(const uint8_t* image) { return static_cast<uint16_t>(0x10000u - byteSum(image)); }

int checkChkSum(uint8_t* image) {
    const uint8_t saved4 = image[4], saved5 = image[5];
    image[4] = image[5] = 0;
    const uint16_t sum = byteSum(image);
    image[4] = saved4;
    image[5] = saved5;
    return static_cast<uint16_t>(be16(image + 4) + sum) == 0 ? 0 : 1;
}

void decodeParam(const uint8_t* header, uint16_t* identifier, uint8_t* length) {
    const uint16_t word = be16(header);
    *identifier = static_cast<uint16_t>(word >> 4);
    *length = static_cast<uint8_t>(word & 0xF);
}

void encodeParam(uint8_t* header, uint16_t identifier, uint8_t length) {
    putBe16(header, static_cast<uint16_t>((identifier & EndMarkerId) << 4 | (length & MaxLength)));
}

int InitEEpromParameters() {
    store.currentBuffer = imageBuffers[0];
    store.scratchBuffer = imageBuffers[1];
    store.validSector = store.nextSector = NoSector;
    memset(imageBuffers, 0xFF, sizeof imageBuffers);
    if (IdentifyValidSector() == twi::Ok) store.nextSector = otherSector(store.validSector);
    return 0;
}

int ReadAndCheckSector(uint16_t sector, uint16_t* length) {
    if (*length > ImageSize) return twi::SdaHeldAfterStop;
    // Shorter than a header and an end marker: no image, and nothing of it
    // would be read to check.
    if (*length < HeaderSize + RecordHeaderSize) return 1;
    const int r = ReadEEprom_24LC16(sector, store.currentBuffer, length);
    if (r != twi::Ok) return r;
    // The image must claim no more than was read of it.
    if (totalOf(store.currentBuffer) != *length) return 1;
    return checkChkSum(store.currentBuffer);
}

// The erase's write cycle is waited for, so the chip answers reads again once
// the store returns (a raw read right after a commit).
int cleanSector(uint16_t sector) {
    static const uint8_t erased[HeaderSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint16_t length = HeaderSize;
    const int r = WriteEEprom_24LC16(sector, erased, &length);
    if (r == twi::Ok) awaitWriteCycle();
    return r;
}

int IdentifyValidSector() {
    if (!store.currentBuffer) return 1;
    // A raw write, a commit or a header erase may have just started a write cycle.
    awaitWriteCycle();
    uint8_t header[2][HeaderSize];
    const uint16_t sectors[2] = {Sector0, Sector1};
    for (int s = 0; s < 2; ++s) {
        uint16_t length = HeaderSize;
        if (ReadEEprom_24LC16(sectors[s], header[s], &length) != twi::Ok) memset(header[s], 0xFF, HeaderSize);
    }
    const uint16_t mark0 = markOf(header[0]), mark1 = markOf(header[1]);
    int preferred;
    if (mark0 != 0 && mark0 >= mark1)
        preferred = 0;
    else if (mark1 != 0)
        preferred = 1;
    else {
        memset(store.currentBuffer, 0xFF, ImageSize);
        return twi::NoImage;
    }
    const int other = 1 - preferred;

    uint16_t length = totalOf(header[preferred]);
    if (ReadAndCheckSector(sectors[preferred], &length) == twi::Ok) {
        store.validSector = sectors[preferred];
        if (markOf(header[other]) != 0) (void)cleanSector(sectors[other]);
        return twi::Ok;
    }
    length = totalOf(header[other]);
    const int r = ReadAndCheckSector(sectors[other], &length);
    if (r != twi::Ok) return r;
    store.validSector = sectors[other];
    (void)cleanSector(sectors[preferred]);
    return twi::Ok;
}

int readEEpromParameter(uint16_t identifier, uint8_t* data, uint8_t* length) {
    if (!store.currentBuffer) return 1;  // the store never started
    const uint8_t* image = store.currentBuffer;
    const Value total = totalOf(image);
    if (total > ImageSize) return 1;
    RecordWalk walk{image, total};
    uint16_t id = 0;
    uint8_t len = 0;
    for (;;) {
        const Value at = walk.offset;
        if (walk.next(&id, &len) != RecordWalk::Record) return 1;
        if (id == identifier) {
            if (len) memcpy(data, image + at + RecordHeaderSize, len);
            *length = len;
            return 0;
        }
    }
}

int WriteEEpromParameter(uint16_t identifier, const uint8_t* data, uint8_t length) {
    if (!store.currentBuffer) return 1;
    if (length > MaxLength) return twi::ImageTooLong;
    const uint8_t* current = store.currentBuffer;
    const Value total = totalOf(current);
    if (length + total >= ImageSize) return twi::ImageTooLong;

    uint8_t* scratch = store.scratchBuffer;
    memcpy(scratch, current, HeaderSize);  // the mark carries over
    RecordWalk walk{current, total};
    ImageBuilder out{scratch};
    bool found = false;
    uint16_t id = 0;
    uint8_t len = 0;
    for (;;) {
        const Value at = walk.offset;
        const RecordWalk::Step step = walk.next(&id, &len);
        if (step == RecordWalk::Broken) return 1;  // no end marker inside the image
        if (step == RecordWalk::EndMarker) break;
        const bool mine = id == identifier;
        found = found || mine;
        if (!(mine ? out.record(id, data, length) : out.record(id, current + at + RecordHeaderSize, len)))
            return twi::ImageTooLong;
    }
    if (!found && !out.record(identifier, data, length)) return twi::ImageTooLong;
    putBe16(scratch + out.offset, 0xFFFF);
    const uint16_t newTotal = static_cast<uint16_t>(out.offset + RecordHeaderSize);

    store.scratchBuffer = store.currentBuffer;
    store.currentBuffer = scratch;
    putBe16(scratch + 2, newTotal);
    scratch[4] = scratch[5] = 0;
    putBe16(scratch + 4, generateChkSum(scratch));
    return 0;
}

int CommitBuffer() {
    uint8_t* image = store.currentBuffer;
    if (!image) return 1;
    uint16_t total = totalOf(image);
    // An image longer than a sector's 256 chip bytes would overwrite itself,
    // one shorter than a header and an end marker is no image, and writing
    // over the valid sector would leave no whole image behind.
    if (total > ImageSize || total > CommitLimit || total < HeaderSize + RecordHeaderSize) return 1;
    if (store.nextSector == store.validSector && store.nextSector != NoSector) return 1;
    const uint16_t target = store.nextSector;
    const int r = writeImage(target, image, total);
    if (r != twi::Ok) return r;
    store.validSector = target;
    store.nextSector = otherSector(target);
    (void)cleanSector(store.nextSector);
    return 0;
}

int readNetParameter(uint16_t identifier, uint8_t* data, uint8_t* length) {
    return readEEpromParameter(identifier, data, length) == 0 ? 0 : 1;
}

}  // extern "C"

// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS machine's platform functions and its memory: the ports by IN and
// OUT, the interrupt state that real-mode calls run with, INT 1Ah called
// directly (the midnight flag kept for DOS), and the blocks the heap grows
// by, from DOS or from XMS (under VCPI mapped where they are). The calls of
// platform.h here: lock_memory does nothing (real-mode memory and locked XMS
// blocks are never paged); claim_ports does nothing and refuses nothing (the
// program runs at the highest privilege); disable_interrupts and
// enable_interrupts are CLI and STI, real-mode calls running with the flag
// clear in between; read_tick_count is INT 1Ah AH=00h in real mode, its
// midnight flag kept for DOS until set_tick_count, INT 1Ah AH=01h, writes it
// back to 0040:0070; read_rtc_time is INT 1Ah AH=02h twice, carry also where
// the two differ (a read across a change of second). standard_input_is_terminal
// is in runtime.cpp.
#include <cstring>

#include "../pc_ports.h"
#include "../platform.h"
#include "dos_machine.h"
#include "dpmi_client.h"
#include "fault_close.h"

namespace {

// The interrupt controllers' masks while a time service runs with both
// masked (time_service); a fault in that stretch puts them back.
struct held_masks {
  bool held;
  uint8_t master, slave;
};

constexpr int max_dpmi_blocks = 32;

// What the machine keeps between the platform functions' calls, in one
// record. Every field starts at zero (the record lies in the zeroed data).
struct machine_state {
  // The interrupt state the player chose: the processor's flag in protected
  // mode, and the flag that real-mode calls run with; on as DOS starts the
  // program.
  bool interrupts_off;

  // The tick count of the first read with the player's interrupts off: the
  // start of the playback window; -1 while none (disable_interrupts sets
  // it so before anything reads it).
  int32_t window_start_ticks;

  // The midnight flag that tick count reads returned (AL), held until the
  // player's next setting of the count writes it back to 0040:0070: the read
  // takes the flag from the BIOS, and DOS advances its date only when it
  // reads the flag itself. Later DOSes take it as a count of days, so two
  // reads that each return one add up.
  uint8_t midnight_flag;

  held_masks pic_masks;

  uint8_t xms_major_version;

  // Paging under VCPI: the linear addresses of the page tables the directory
  // holds (its entries hold their physical ones); 0 where there is none yet.
  uint32_t page_table_linear[1024];

  // Extended memory without XMS: the top INT 15h reports (0 until asked, 1
  // when there is none) and the start of what the program holds below it.
  uint32_t extended_claim_base;

  // As a DPMI client: the image and its stack locked by lock_memory (0600h),
  // unlocked on the way out (0601h), and the blocks the host gave, for 0502h
  // on the way out.
  bool image_locked;
  uint32_t dpmi_handles[max_dpmi_blocks];
  int dpmi_block_count;
};
machine_state machine;

constexpr uint32_t midnight_flag_linear = 0x470;

// A word of memory by its linear address (the interrupt vector table at 0).
uint16_t read_word_at_linear(uint32_t linear) {
  return *static_cast<volatile uint16_t*>(pointer_to_linear(linear));
}

volatile uint8_t& byte_at_linear(uint32_t linear) {
  return *static_cast<volatile uint8_t*>(pointer_to_linear(linear));
}

// Calls the XMS driver's entry point (a far routine) with `regs`.
dos_registers xms_call(dos_registers regs) {
  real_mode_call(dos_xms.entry, 0, &regs);
  return regs;
}

// Finds the XMS driver once (INT 2Fh AX=4300h, then 4310h for its entry) and
// turns the A20 line on for the program (local enable, undone at exit).
bool xms_present() {
  if (dos_xms.entry == 0) {
    dos_xms.entry = 1;
    if ((dos_int(0x2F, dos_registers_for(0x4300)).eax & 0xFF) == 0x80) {
      const dos_registers entry = dos_int(0x2F, dos_registers_for(0x4310));
      dos_xms.entry = static_cast<uint32_t>(entry.es) << 16 | (entry.ebx & 0xFFFF);
      const dos_registers version = xms_call(dos_registers_for(0x0000));
      machine.xms_major_version = static_cast<uint8_t>(version.eax >> 8);
      if ((xms_call(dos_registers_for(0x0500)).eax & 0xFFFF) != 1) dos_xms.entry = 1;
    }
  }
  return dos_xms.entry != 1;
}

// Gives back a block that obtain_xms does not keep: unlocked (when it was
// locked), then freed.
void free_xms(uint16_t handle, bool locked) {
  if (locked) {
    dos_registers unlock = dos_registers_for(0x0D00);
    unlock.edx = handle;
    xms_call(unlock);
  }
  dos_registers free_block = dos_registers_for(0x0A00);
  free_block.edx = handle;
  xms_call(free_block);
}

// Paging under VCPI: a page table entry's present, writable and user bits.
constexpr uint32_t page_size = 4096;
constexpr uint32_t page_present_writable_user = 0x007;
constexpr uint32_t page_accessed_dirty = 0x060;  // set by the processor as it uses a page

uint32_t* page_entries(uint32_t linear) {
  return static_cast<uint32_t*>(pointer_to_linear(linear));
}

// The physical address of a linear one below 1 MiB, as the server maps the
// first megabyte.
uint32_t physical_of_low(uint32_t linear) {
  return (page_entries(dos_mode.first_page_table)[linear / page_size] & ~(page_size - 1)) |
         (linear & (page_size - 1));
}

// A zeroed page table in conventional memory (DOS frees it at exit), its
// linear address, or 0 when DOS has no room for it.
uint32_t new_page_table() {
  dos_registers regs = dos_registers_for(0x4800);  // allocate, BX paragraphs
  regs.ebx = (2 * page_size - 16) / 16;            // a page, aligned within
  regs = dos_int(0x21, regs);
  if (regs.flags & carry_flag) return 0;
  const uint32_t linear = ((regs.eax & 0xFFFF) * 16u + page_size - 1) & ~(page_size - 1);
  memset(pointer_to_linear(linear), 0, page_size);
  return linear;
}

// Maps the `bytes` from physical address `physical` at the same linear
// addresses, with the page tables that takes. A page that already holds its
// identity entry stays as it is (XMS blocks are aligned to 1 KiB only, so a
// block may start in the last page of the one before). False, with nothing
// new mapped, where a page table cannot be had or a page there is mapped
// elsewhere (the server's first megabyte).
bool map_identity(uint32_t physical, uint32_t bytes) {
  if (bytes == 0 || bytes - 1 > 0xFFFFFFFFu - physical) return false;
  machine.page_table_linear[0] = dos_mode.first_page_table;
  uint32_t* directory = page_entries(dos_mode.page_directory);
  const uint32_t first = physical / page_size;
  const uint32_t last = (physical + (bytes - 1)) / page_size;
  for (uint32_t page = first; page <= last; ++page) {
    uint32_t& table = machine.page_table_linear[page / 1024];
    if (table == 0) {
      table = new_page_table();
      if (table == 0) return false;
      directory[page / 1024] = physical_of_low(table) | page_present_writable_user;
    }
    const uint32_t entry = page_entries(table)[page % 1024] & ~page_accessed_dirty;
    if (entry != 0 && entry != (page * page_size | page_present_writable_user)) return false;
  }
  for (uint32_t page = first; page <= last; ++page) {
    page_entries(machine.page_table_linear[page / 1024])[page % 1024] =
        page * page_size | page_present_writable_user;
  }
  asm volatile("movl %%cr3, %%eax\n\tmovl %%eax, %%cr3" : : : "eax", "memory");
  return true;
}

// An XMS block of `kib` KiB, locked (under VCPI, mapped where it is); its
// linear address, or 0 on refusal.
uint32_t obtain_xms(uint32_t kib) {
  if (!xms_present() || dos_xms.count == max_xms_blocks) return 0;
  dos_registers regs;
  if (machine.xms_major_version >= 3) {
    regs = dos_registers_for(0x8900);  // allocate, EDX KiB
    regs.edx = kib;
  } else {
    if (kib > 0xFFFF) return 0;
    regs = dos_registers_for(0x0900);  // allocate, DX KiB
    regs.edx = kib;
  }
  regs = xms_call(regs);
  if ((regs.eax & 0xFFFF) != 1) return 0;
  const auto handle = static_cast<uint16_t>(regs.edx);
  dos_registers lock = dos_registers_for(0x0C00);
  lock.edx = handle;
  lock = xms_call(lock);
  if ((lock.eax & 0xFFFF) != 1) {
    free_xms(handle, false);
    return 0;
  }
  // Some drivers take the size of an 89h request modulo 64 MiB: the block
  // must be as large as asked for (8Eh: EDX KiB; 0Eh: DX KiB).
  dos_registers size = dos_registers_for(machine.xms_major_version >= 3 ? 0x8E00 : 0x0E00);
  size.edx = handle;
  size = xms_call(size);
  const uint32_t got = machine.xms_major_version >= 3 ? size.edx : size.edx & 0xFFFF;
  const uint32_t physical = (lock.edx & 0xFFFF) << 16 | (lock.ebx & 0xFFFF);
  if ((size.eax & 0xFFFF) != 1 || got < kib ||
      (dos_mode.vcpi && !map_identity(physical, kib * 1024))) {
    free_xms(handle, true);
    return 0;
  }
  dos_xms.handles[dos_xms.count++] = handle;
  return physical;
}

constexpr uint16_t system_control_a = 0x92;  // bit 1: A20; bit 0 resets the processor
constexpr uint32_t a20_probe = 0x500;        // a byte of the BIOS's data, and its 1 MiB alias

// Whether the A20 line is on: a write to the alias 1 MiB up leaves the byte
// below as it was. Both go back as they were.
bool a20_on() {
  set_interrupt_flag(false);
  volatile uint8_t& low = byte_at_linear(a20_probe);
  volatile uint8_t& high = byte_at_linear(a20_probe + 0x100000);
  const uint8_t low_before = low, high_before = high;
  high = static_cast<uint8_t>(~low_before);
  const bool on = low == low_before;
  if (on)
    high = high_before;
  else
    low = low_before;
  set_interrupt_flag(!machine.interrupts_off);
  return on;
}

// The extended memory's top from INT 15h E801h (or AH=88h), once.
void find_extended_top() {
  if (machine.extended_claim_base != 0) return;
  machine.extended_claim_base = 1;
  const dos_registers e801 = dos_int(0x15, dos_registers_for(0xE801));
  const bool e801_ok = !(e801.flags & carry_flag) && (e801.eax >> 8 & 0xFF) != 0x86 &&
                       (e801.eax >> 8 & 0xFF) != 0x80;
  uint16_t low = static_cast<uint16_t>(e801.eax), high = static_cast<uint16_t>(e801.ebx);
  if (low == 0 && high == 0) {  // some BIOSes answer in CX and DX only
    low = static_cast<uint16_t>(e801.ecx);
    high = static_cast<uint16_t>(e801.edx);
  }
  const dos_registers k88 = dos_int(0x15, dos_registers_for(0x8800));
  const uint16_t kib_88 = k88.flags & carry_flag ? 0 : static_cast<uint16_t>(k88.eax);
  const uint32_t top = extended_top(e801_ok, low, high, kib_88) & ~(page_size - 1);
  if (top > 0x100000) machine.extended_claim_base = top;
}

// A block of `bytes` from the top of the extended memory not yet held (real
// mode, no XMS): the A20 line turned on first where it is off, INT 15h
// hooked with the first block. Its linear address, or 0.
uint32_t obtain_extended(uint32_t bytes) {
  find_extended_top();
  bytes = (bytes + page_size - 1) & ~(page_size - 1);
  if (machine.extended_claim_base <= 0x100000 || bytes == 0 ||
      machine.extended_claim_base - 0x100000 < bytes)
    return 0;
  if (!a20_on()) {
    port_out(system_control_a, static_cast<uint8_t>((port_in(system_control_a) | 0x02) & ~0x01));
    extended_claim.a20_set = 1;
    if (!a20_on()) return 0;  // put back at exit with the rest
  }
  const extended_answers answers = extended_answers_below(machine.extended_claim_base - bytes);
  extended_claim.limit_88 = answers.limit_88;
  extended_claim.low_kib = answers.low_kib;
  extended_claim.high_blocks = answers.high_blocks;
  if (!extended_claim.hooked) {
    extended_claim.old_vector = static_cast<uint32_t>(read_word_at_linear(0x15 * 4 + 2)) << 16 |
                                read_word_at_linear(0x15 * 4);
    dos_registers set = dos_registers_for(0x2515);  // set vector 15h to DS:DX
    set.ds = static_cast<uint16_t>(psp_linear >> 4);
    set.edx = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(extended_hook));
    dos_int(0x21, set);
    extended_claim.hooked = 1;
  }
  machine.extended_claim_base -= bytes;
  return machine.extended_claim_base;
}

}  // namespace

dos_registers dos_registers_for(uint32_t eax) {
  dos_registers regs{};
  regs.eax = eax;
  regs.flags = machine.interrupts_off ? 0 : interrupt_flag;
  return regs;
}

dos_registers dos_int(uint8_t vector, dos_registers regs) {
  regs.flags = static_cast<uint16_t>((regs.flags & ~interrupt_flag) |
                                     (machine.interrupts_off ? 0 : interrupt_flag));
  if (dos_mode.dpmi) return dpmi_simulate_interrupt(vector, regs);
  const uint32_t handler = static_cast<uint32_t>(read_word_at_linear(vector * 4u + 2)) << 16 |
                           read_word_at_linear(vector * 4u);
  real_mode_call(handler, 1, &regs);
  return regs;
}

real_address real_address_of(const void* pointer) {
  const uint32_t linear = linear_of(pointer);
  return {static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
}

namespace {

// The image and its stack, locked by lock_memory, unlocked on the way out: a
// host that pages counts the locks of a page, and the memory is DOS's again
// once the program ends.
extern "C" char __stack_top[];

uint32_t image_size() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__stack_top)); }

void unlock_image() {
  if (!machine.image_locked) return;
  dpmi_unlock(psp_linear, image_size());
  machine.image_locked = false;
}

// A DPMI client's memory: a block from the host (0501h), locked (0600h).
memory_block obtain_dpmi_memory(size_t size) {
  if (machine.dpmi_block_count == max_dpmi_blocks || size > 0xFFFFF000u) return {nullptr, 0};
  const auto bytes = static_cast<uint32_t>((size + 4095) & ~size_t{4095});
  const dpmi_block block = dpmi_allocate(bytes);
  if (block.linear == 0) return {nullptr, 0};
  machine.dpmi_handles[machine.dpmi_block_count++] = block.handle;
  dpmi_lock(block.linear, bytes);
  return {pointer_to_linear(block.linear), bytes};
}

}  // namespace

memory_block obtain_memory(size_t size) {
  if (dos_mode.dpmi) return obtain_dpmi_memory(size);
  // Conventional memory: DOS allocate, BX paragraphs.
  if (size <= 0xFFFF0) {
    dos_registers regs = dos_registers_for(0x4800);
    regs.ebx = static_cast<uint32_t>((size + 15) / 16);
    regs = dos_int(0x21, regs);
    if (!(regs.flags & carry_flag))
      return {pointer_to_linear((regs.eax & 0xFFFF) * 16u), (size + 15) / 16 * 16};
  }
  if (size <= 0xFFFFFFFFu - 1023) {
    const uint32_t kib = static_cast<uint32_t>((size + 1023) / 1024);
    if (const uint32_t linear = obtain_xms(kib)) return {pointer_to_linear(linear), kib * 1024u};
    if (!dos_mode.vcpi && !xms_present()) {
      const uint32_t bytes = (kib * 1024u + page_size - 1) & ~(page_size - 1);
      if (const uint32_t linear = obtain_extended(bytes)) return {pointer_to_linear(linear), bytes};
    }
  }
  return {nullptr, 0};
}

void release_memory() {
  if (dos_mode.dpmi) {
    while (machine.dpmi_block_count > 0)
      dpmi_free(machine.dpmi_handles[--machine.dpmi_block_count]);
    unlock_image();
    return;
  }
  // The routine is in the PSP's segment, at its offset there.
  const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&release_xms_real));
  dos_registers regs = dos_registers_for(0);
  real_mode_call((psp_linear >> 4) << 16 | offset, 0, &regs);
}

// The DPMI client's real-mode callback (dpmi_start.S), when the critical
// error handler answers Abort: the host's blocks back now, as the exit would.
extern "C" void release_memory_on_abort() { release_memory(); }

namespace {

constexpr uint16_t master_mask_port = 0x21;  // the controllers' interrupt mask registers
constexpr uint16_t slave_mask_port = 0xA1;

void restore_pic_masks() {
  if (!machine.pic_masks.held) return;
  port_out(slave_mask_port, machine.pic_masks.slave);
  port_out(master_mask_port, machine.pic_masks.master);
  machine.pic_masks.held = false;
}

uint16_t latch_counter2() {
  port_out(0x43, 0x80);  // counter 2, counter latch command
  const uint8_t low = port_in(0x42);
  return static_cast<uint16_t>(port_in(0x42) << 8 | low);
}

// The fault close's clock: counter 2 counting down in mode 2 (binary, count
// 0x10000), gate open and speaker data 0, so that it is silent.
counter2_time start_counter2_time() {
  port_out(0x61, static_cast<uint8_t>((port_in(0x61) & ~3) | 1));  // gate on, data 0
  port_out(0x43, 0xB4);  // counter 2, low then high byte, mode 2, binary
  port_out(0x42, 0);
  port_out(0x42, 0);
  return {latch_counter2(), 0};
}

// Each wait of the fault close ends within 2.2 s (40 wraps) of counter 2's
// time, whatever the clock does (a new second comes within one), or, where
// counter 2 does not count either, after as many reads as the player's.
constexpr uint32_t fault_wait_wraps = 40;
constexpr int32_t max_clock_reads = 20000000;

bool fault_wait_over(counter2_time& t, int32_t& reads) {
  return ++reads > max_clock_reads || counter2_time_past(t, latch_counter2(), fault_wait_wraps);
}

}  // namespace

void give_back_midnight_flag() {
  if (machine.midnight_flag == 0) return;
  volatile uint8_t& flag = byte_at_linear(midnight_flag_linear);
  flag = midnight_flag_given_back(flag, machine.midnight_flag);
  machine.midnight_flag = 0;
}

void close_window_after_fault() {
  restore_pic_masks();
  if (!machine.interrupts_off) return;
  // The time at the start of a new second, as the close takes it, each wait
  // bounded by counter 2's time; without a readable clock the count is left
  // as it is (the midnight flag a read took goes back at exit).
  counter2_time t = start_counter2_time();
  int32_t reads = 0;
  bios_registers clock{};
  bool readable = false;
  while (!readable && !fault_wait_over(t, reads)) {
    clock = read_rtc_time();
    readable = !clock.carry;
  }
  if (readable) {
    t = start_counter2_time();
    reads = 0;
    const uint8_t reference_seconds = clock.dx >> 8;
    while (!fault_wait_over(t, reads)) {
      const bios_registers next = read_rtc_time();
      if (next.carry) continue;
      clock = next;
      if ((next.dx >> 8) != reference_seconds) break;
    }
  }
  speaker_off();
  if (readable) {
    // The coprocessor as the start-up left it, whatever the fault did to it:
    // task-switched flag clear, FNINIT's extended precision and rounding.
    if (!dos_mode.dpmi) asm volatile("clts" ::: "memory");
    asm volatile("fninit" ::: "memory");
    const fault_close_ticks ft = ticks_after_fault(machine.window_start_ticks, clock);
    if (ft.new_day && machine.midnight_flag < 0xFF) ++machine.midnight_flag;
    set_tick_count(static_cast<uint16_t>(ft.ticks >> 16), static_cast<uint16_t>(ft.ticks & 0xFFFF));
  }
  enable_interrupts();
}

void halt_after_fault() {
  port_out(0x61, static_cast<uint8_t>(port_in(0x61) & ~3));  // speaker off
  restore_pic_masks();
  if (dos_mode.dpmi) dpmi_exit(255);  // the host ends its client; it may not halt
  for (;;) asm volatile("cli\n\thlt" ::: "memory");
}

// platform.h

// Nothing is paged out in real mode's memory, in a locked XMS block, or in
// the memory a VCPI server maps (the program's own page tables). A DPMI
// host is asked to lock the image with its stack (0600h), undone at exit;
// each block it gives later is locked as it comes (obtain_memory) and goes
// with its lock.
void lock_memory() {
  if (!dos_mode.dpmi) return;
  machine.image_locked = dpmi_lock(psp_linear, image_size());
}

// The program runs at the highest privilege: the ports are its own.
ports_claim claim_ports() { return {}; }

// The processor's interrupt flag, or under a DPMI host its virtual one.
void set_interrupt_flag(bool on) {
  if (dos_mode.dpmi)
    on ? dpmi_enable_interrupts() : dpmi_disable_interrupts();
  else if (on)
    asm volatile("sti" ::: "memory");
  else
    asm volatile("cli" ::: "memory");
}

void disable_interrupts() {
  set_interrupt_flag(false);
  machine.interrupts_off = true;
  machine.window_start_ticks = -1;
}

void enable_interrupts() {
  machine.interrupts_off = false;
  set_interrupt_flag(true);
}

uint8_t port_in(uint16_t port) {
  uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// INT 1Ah, the BIOS time services. Their handlers enable interrupts (those
// of DOSBox and DOSBox-X do, as many BIOSes' do), so that a call made with
// interrupts off would let an IRQ that is pending in then, at the playback
// window's edges. With interrupts off every line of both interrupt
// controllers is masked for the call and unmasked after it: an IRQ that
// comes stays pending until interrupts are enabled again.
dos_registers time_service(dos_registers regs) {
  if (!machine.interrupts_off) return dos_int(0x1A, regs);
  machine.pic_masks = {true, port_in(master_mask_port), port_in(slave_mask_port)};
  port_out(master_mask_port, 0xFF);
  port_out(slave_mask_port, 0xFF);
  regs = dos_int(0x1A, regs);
  restore_pic_masks();
  return regs;
}

bios_registers read_tick_count() {
  const dos_registers regs = time_service(dos_registers_for(0x0000));
  const uint32_t days = machine.midnight_flag + (regs.eax & 0xFF);
  machine.midnight_flag = static_cast<uint8_t>(days > 0xFF ? 0xFF : days);
  const bios_registers r{static_cast<uint16_t>(regs.ecx), static_cast<uint16_t>(regs.edx), false};
  if (machine.interrupts_off && machine.window_start_ticks < 0)
    machine.window_start_ticks = static_cast<int32_t>(uint32_t{r.cx} << 16 | r.dx);
  return r;
}

// The BIOS clears the midnight flag when the count is set; one that a read
// took is put back after it, for DOS.
void set_tick_count(uint16_t cx, uint16_t dx) {
  dos_registers regs = dos_registers_for(0x0100);
  regs.ecx = cx;
  regs.edx = dx;
  time_service(regs);
  if (machine.midnight_flag != 0) {
    byte_at_linear(midnight_flag_linear) = machine.midnight_flag;
    machine.midnight_flag = 0;
  }
}

// The clock's time, read from the real-time clock's own registers (ports
// 70h and 71h) rather than through INT 1Ah AH=02h. DOSBox-X's BIOS starts
// that function by writing the clock's status registers A and B, and each
// write there restarts the emulated clock's count to its next second: read
// back to back, as the wait for a new second reads it, the clock never
// reaches that second (at DOSBox-X's own `cycles=auto` and at `max`), and the
// wait ran to its bound of 20,000,000 reads, some twenty minutes. Reads of
// the registers change nothing; they are made as the PC/AT BIOS makes them:
// none while status register A shows an update in progress (carry set, as
// the BIOS's), the values in BCD and 24-hour form whatever status register B
// has the clock keep. Two reads that agree are no mix of two seconds; two
// that differ are reported as a busy clock, read again.
namespace {

// The CMOS index is left at status D, the NMI unmasked (bit 7 clear).
constexpr uint8_t cmos_seconds = 0x00, cmos_minutes = 0x02, cmos_hours = 0x04;
constexpr uint8_t cmos_status_a = 0x0A, cmos_status_b = 0x0B, cmos_status_d = 0x0D;
constexpr uint8_t update_in_progress = 0x80;  // status A
constexpr uint8_t binary_mode = 0x04;         // status B: values in binary, not BCD
constexpr uint8_t hours_24 = 0x02;            // status B: 24-hour mode
constexpr uint8_t hour_pm = 0x80;             // hours byte in 12-hour mode

uint8_t cmos_read(uint8_t index) {
  port_out(pc_port_cmos_index, index);
  return port_in(pc_port_cmos_data);
}

uint8_t bcd_of(uint8_t value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }
uint8_t value_of_bcd(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0xF)); }

// One read of the time, with interrupts off so that no switch to real mode
// (which writes the index) comes between an index and its data. Carry set
// while an update is in progress.
bios_registers read_clock_registers() {
  const bool was_on = !machine.interrupts_off;
  if (was_on) set_interrupt_flag(false);
  bios_registers r{};
  r.carry = (cmos_read(cmos_status_a) & update_in_progress) != 0;
  const uint8_t mode = cmos_read(cmos_status_b);
  uint8_t seconds = cmos_read(cmos_seconds);
  uint8_t minutes = cmos_read(cmos_minutes);
  uint8_t hours = cmos_read(cmos_hours);
  port_out(pc_port_cmos_index, cmos_status_d);
  if (was_on) set_interrupt_flag(true);
  const bool pm = !(mode & hours_24) && (hours & hour_pm);
  hours &= static_cast<uint8_t>(~hour_pm);
  if (!(mode & binary_mode)) {
    seconds = value_of_bcd(seconds);
    minutes = value_of_bcd(minutes);
    hours = value_of_bcd(hours);
  }
  if (!(mode & hours_24)) hours = static_cast<uint8_t>(hours % 12 + (pm ? 12 : 0));
  r.cx = static_cast<uint16_t>(bcd_of(hours) << 8 | bcd_of(minutes));
  r.dx = static_cast<uint16_t>(bcd_of(seconds) << 8);
  return r;
}

}  // namespace

bios_registers read_rtc_time() {
  const bios_registers first = read_clock_registers();
  const bios_registers second = read_clock_registers();
  const bool busy = first.carry || second.carry || first.cx != second.cx ||
                    (first.dx & 0xFF00) != (second.dx & 0xFF00);
  return {second.cx, second.dx, busy};
}

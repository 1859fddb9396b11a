/* Our BIOS: code and constants from address 0; the image is padded to 16 KiB. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY
{
  bios (rx) : ORIGIN = 0x00000000, LENGTH = 0x4000
}

SECTIONS
{
  .text : { KEEP(*(.text.bios)) *(.text .text.*) } > bios
  .rodata : { KEEP(*(.rodata.bios_id)) *(.rodata .rodata.*) } > bios
  /DISCARD/ : { *(.data .data.* .bss .bss.* .ARM.attributes) }
}
/* Cartridges may end their interrupt handlers by jumping to 0x138. */
ASSERT(irq_epilogue == 0x138, "the IRQ epilogue must be at 0x138")

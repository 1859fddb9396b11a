# alyosha timing cartridges (failing number in r12; r0 for LDM, r7 for thumb.gba and
# ppu/start_up_vbl_irq*), on forced interpretation and through the bridge with
# either BIOS. Modes listed
# under KNOWN_FAILING failed when the table was made; they run only with
# GBAOSTREL_KNOWN_FAILING_CARTRIDGES=ON (label "cartridge-known-failing").
set(_aly "${_roms}/alyosha")
gbaostrel_cartridge(alyosha DMA.DMA_Mode_Change "${_aly}/DMA/DMA_Mode_Change.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_ROM_Fixed "${_aly}/DMA/DMA_ROM_Fixed.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_pause_timing_ROM_to_IWRAM "${_aly}/DMA/DMA_pause_timing_ROM_to_IWRAM.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_pause_timing_end_1 "${_aly}/DMA/DMA_pause_timing_end_1.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_pause_timing_end_2 "${_aly}/DMA/DMA_pause_timing_end_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_pause_timing_end_3 "${_aly}/DMA/DMA_pause_timing_end_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_pause_timing_end_4 "${_aly}/DMA/DMA_pause_timing_end_4.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_pause_timing_mid_1 "${_aly}/DMA/DMA_pause_timing_mid_1.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha DMA.DMA_pause_timing_mid_2 "${_aly}/DMA/DMA_pause_timing_mid_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Halt_DMA_IRQ "${_aly}/Interactions/Halt_DMA_IRQ.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Halt_DMA_IRQ_Read_OAM "${_aly}/Interactions/Halt_DMA_IRQ_Read_OAM.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Halt_IRQ "${_aly}/Interactions/Halt_IRQ.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
# The Internal_Cycle_DMA_IRQ ones put a failing count in r12, and that can be 0;
# r5 keeps it.
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ "${_aly}/Interactions/Internal_Cycle_DMA_IRQ.gba" r12,r5=10 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_7 "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_7.gba" r12,r5=8 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_Br_pre "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_Br_pre.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_Br_pre_tim "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_Br_pre_tim.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_ST "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_ST.gba" r12,r5=10 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_ST_p3 "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_ST_p3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_br "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_br.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_br1_IWRAM "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_br1_IWRAM.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_ldr_IWRAM "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_ldr_IWRAM.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_IRQ_nop_IWRAM "${_aly}/Interactions/Internal_Cycle_DMA_IRQ_nop_IWRAM.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_MUL_IRQ "${_aly}/Interactions/Internal_Cycle_DMA_MUL_IRQ.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_Mul "${_aly}/Interactions/Internal_Cycle_DMA_Mul.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Interactions.Internal_Cycle_DMA_TIM_Br_pre "${_aly}/Interactions/Internal_Cycle_DMA_TIM_Br_pre.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_ALU "${_aly}/LDM/LDM_ALU.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_ALU_IMM "${_aly}/LDM/LDM_ALU_IMM.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_ALU_Store "${_aly}/LDM/LDM_ALU_Store.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_Bx "${_aly}/LDM/LDM_Bx.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_LD "${_aly}/LDM/LDM_LD.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_MUL_UL_32 "${_aly}/LDM/LDM_MUL_UL_32.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_MUL_UL_SL "${_aly}/LDM/LDM_MUL_UL_SL.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha LDM.LDM_Swap "${_aly}/LDM/LDM_Swap.gba" r0 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha STM_ALU_IMM "${_aly}/STM_ALU_IMM.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_read_data "${_aly}/Serial/serial_read_data.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time "${_aly}/Serial/serial_time.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time_2 "${_aly}/Serial/serial_time_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time_2M "${_aly}/Serial/serial_time_2M.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time_2M_2 "${_aly}/Serial/serial_time_2M_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time_2M_3 "${_aly}/Serial/serial_time_2M_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time_3 "${_aly}/Serial/serial_time_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time_start_bit "${_aly}/Serial/serial_time_start_bit.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha Serial.serial_time_start_bit_2 "${_aly}/Serial/serial_time_start_bit_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha arm.arm "${_aly}/arm/arm.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha bios.bios "${_aly}/bios/bios.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha fifo_dma.fifo "${_aly}/fifo_dma/fifo.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha fifo_dma.fifo_2 "${_aly}/fifo_dma/fifo_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha fifo_dma.fifo_3 "${_aly}/fifo_dma/fifo_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha fifo_dma.fifo_4 "${_aly}/fifo_dma/fifo_4.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha fifo_dma.fifo_5 "${_aly}/fifo_dma/fifo_5.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha fifo_dma.fifo_6 "${_aly}/fifo_dma/fifo_6.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.BL_1 "${_aly}/irq/BL_1.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.BL_IRQ "${_aly}/irq/BL_IRQ.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.BL_IRQ_2 "${_aly}/irq/BL_IRQ_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.BL_IRQ_3 "${_aly}/irq/BL_IRQ_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.BL_IRQ_R14 "${_aly}/irq/BL_IRQ_R14.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.IE "${_aly}/irq/IE.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.IF "${_aly}/irq/IF.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.IF_Timer "${_aly}/irq/IF_Timer.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.IRQ_sub "${_aly}/irq/IRQ_sub.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.IRQ_sub_2 "${_aly}/irq/IRQ_sub_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.IRQ_sub_2_slow "${_aly}/irq/IRQ_sub_2_slow.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.IRQ_sub_slow "${_aly}/irq/IRQ_sub_slow.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.halt_pc "${_aly}/irq/halt_pc.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.halt_pc_2 "${_aly}/irq/halt_pc_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.halt_pc_3 "${_aly}/irq/halt_pc_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha irq.halt_pc_4 "${_aly}/irq/halt_pc_4.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha memory.memory "${_aly}/memory/memory.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha nes.nes "${_aly}/nes/nes.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.Sprite_Disable_Midline "${_aly}/ppu/Sprite_Disable_Midline.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.Sprite_Disable_on_VRAM_Access "${_aly}/ppu/Sprite_Disable_on_VRAM_Access.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.Sprite_Last_VRAM_Access "${_aly}/ppu/Sprite_Last_VRAM_Access.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.Sprite_Last_VRAM_Access_Free "${_aly}/ppu/Sprite_Last_VRAM_Access_Free.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
# hello, shades and stripes draw a picture and set no verdict register (the
# same images as jsmolka's ppu cartridges): their pictures are compared.
gbaostrel_cartridge(alyosha ppu.hello "${_aly}/ppu/hello.gba" picture 1 MODES interp.hle interp.bios bridge.hle bridge.bios ARGS --picture 60:${_pictures}/jsmolka-hello.png)
gbaostrel_cartridge(alyosha ppu.shades "${_aly}/ppu/shades.gba" picture 1 MODES interp.hle interp.bios bridge.hle bridge.bios ARGS --picture 60:${_pictures}/jsmolka-shades.png)
# start_up puts a failing first VCOUNT in r12, and that can be 0; r1 keeps it.
gbaostrel_cartridge(alyosha ppu.start_up "${_aly}/ppu/start_up.gba" r12,r1=127 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.start_up_vbl "${_aly}/ppu/start_up_vbl.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.start_up_vbl_irq "${_aly}/ppu/start_up_vbl_irq.gba" r7 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.start_up_vbl_irq_halt "${_aly}/ppu/start_up_vbl_irq_halt.gba" r7 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha ppu.stripes "${_aly}/ppu/stripes.gba" picture 1 MODES interp.hle interp.bios bridge.hle bridge.bios ARGS --picture 60:${_pictures}/jsmolka-stripes.png)
# stripes_x_offset never ends: it moves background 0 across in the middle of
# lines 45 and 90 of every frame and sets no verdict register, so its row runs
# to the frame limit; only a picture taken on the console could judge it.
gbaostrel_cartridge(alyosha ppu.stripes_x_offset "${_aly}/ppu/stripes_x_offset.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.bounday_test_1 "${_aly}/prefetcher/bounday_test_1.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
# The boundary cartridges print their verdict with the stack just above the
# start of IWRAM, where the digits they store overwrite the saved r12: the
# register says nothing after a failure, so their screen is compared with
# the "All tests passed" screen of the alyosha cartridges.
gbaostrel_cartridge(alyosha prefetcher.prefetcher_boundary_1 "${_aly}/prefetcher/prefetcher_boundary_1.gba" picture 1 MODES interp.hle interp.bios bridge.hle bridge.bios ARGS --picture 10:${_pictures}/alyosha-all-tests-passed.png)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_boundary_2 "${_aly}/prefetcher/prefetcher_boundary_2.gba" picture 1 MODES interp.hle interp.bios bridge.hle bridge.bios ARGS --picture 10:${_pictures}/alyosha-all-tests-passed.png)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_boundary_3 "${_aly}/prefetcher/prefetcher_boundary_3.gba" picture 1 MODES interp.hle interp.bios bridge.hle bridge.bios ARGS --picture 10:${_pictures}/alyosha-all-tests-passed.png)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_boundary_4 "${_aly}/prefetcher/prefetcher_boundary_4.gba" picture 1 MODES interp.hle interp.bios bridge.hle bridge.bios ARGS --picture 10:${_pictures}/alyosha-all-tests-passed.png)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb "${_aly}/prefetcher/prefetcher_branch_thumb.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_2 "${_aly}/prefetcher/prefetcher_branch_thumb_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_3 "${_aly}/prefetcher/prefetcher_branch_thumb_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_4 "${_aly}/prefetcher/prefetcher_branch_thumb_4.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_5 "${_aly}/prefetcher/prefetcher_branch_thumb_5.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_6 "${_aly}/prefetcher/prefetcher_branch_thumb_6.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_arm "${_aly}/prefetcher/prefetcher_branch_thumb_arm.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_arm_3 "${_aly}/prefetcher/prefetcher_branch_thumb_arm_3.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_branch_thumb_arm_4 "${_aly}/prefetcher/prefetcher_branch_thumb_arm_4.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_dma "${_aly}/prefetcher/prefetcher_dma.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_full_arm "${_aly}/prefetcher/prefetcher_full_arm.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_full_arm_2 "${_aly}/prefetcher/prefetcher_full_arm_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha prefetcher.prefetcher_full_thumb "${_aly}/prefetcher/prefetcher_full_thumb.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha psr.psr "${_aly}/psr/psr.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha save.flash128 "${_aly}/save/flash128.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha save.flash64 "${_aly}/save/flash64.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha save.none "${_aly}/save/none.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha save.sram "${_aly}/save/sram.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha thumb.Pop_no_regs "${_aly}/thumb/Pop_no_regs.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha thumb.Push_no_regs "${_aly}/thumb/Push_no_regs.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha thumb.blx "${_aly}/thumb/blx.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha thumb.cpy "${_aly}/thumb/cpy.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha thumb.thumb "${_aly}/thumb/thumb.gba" r7 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha timer.timer "${_aly}/timer/timer.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha timer.timer_disable "${_aly}/timer/timer_disable.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
# timer_reset reads timer 0 before starting it and wants the low byte of the
# count the console's boot leaves there, 0x8B (our boots leave 0, the freely
# licensed BIOS's boot another: test 1). It then starts the timer with a DMA word
# (reload 0xFFE0, enabled) and reads it back with a second DMA, 5 cycles after
# the start in our clock, where it wants the old count still (test 2), and
# with the CPU 24 cycles after it, where it wants 0xFFF3 (test 3): three ticks
# fewer than a start written by the CPU counts there.
gbaostrel_cartridge(alyosha timer.timer_reset "${_aly}/timer/timer_reset.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha timing.cpy_data_bios "${_aly}/timing/cpy_data_bios.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha timing.dma_from_bios "${_aly}/timing/dma_from_bios.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha timing.dma_long "${_aly}/timing/dma_long.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha timing.prefetch_enable "${_aly}/timing/prefetch_enable.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha timing.prefetch_enable_2 "${_aly}/timing/prefetch_enable_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha unsafe.prefetcher_branch_thumb_arm_2 "${_aly}/unsafe/prefetcher_branch_thumb_arm_2.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios KNOWN_FAILING interp.hle interp.bios bridge.hle bridge.bios)
gbaostrel_cartridge(alyosha unsafe.unsafe "${_aly}/unsafe/unsafe.gba" r12 300 MODES interp.hle interp.bios bridge.hle bridge.bios)

# Thirteen of them translated, one translation build each, chosen to cover DMA,
# interrupts, the prefetch buffer, timers and the picture unit (with the
# sprite unit's reads stalling a VRAM access). Each fails
# where the interpreted row fails, at the same test (translated.cult against
# forced interpretation on the same BIOS, run by hand).
# A row is <name>:<file>:[<failing modes>][:<verdict>] (verdict r12 when not given).
set(_both_fail translated.hle translated.cult)
set(_cult_fails translated.cult)
foreach(_row timing.dma_long:timing/dma_long: DMA.DMA_pause_timing_end_1:DMA/DMA_pause_timing_end_1:
             irq.BL_1:irq/BL_1: irq.BL_IRQ_R14:irq/BL_IRQ_R14: irq.BL_IRQ_2:irq/BL_IRQ_2:
             prefetcher.prefetcher_branch_thumb_arm_4:prefetcher/prefetcher_branch_thumb_arm_4:
             thumb.Pop_no_regs:thumb/Pop_no_regs: Serial.serial_time_start_bit:Serial/serial_time_start_bit:
             timer.timer_reset:timer/timer_reset:_both_fail ppu.start_up:ppu/start_up:_cult_fails:r12,r1=127
             ppu.start_up_vbl:ppu/start_up_vbl:_cult_fails
             ppu.Sprite_Last_VRAM_Access:ppu/Sprite_Last_VRAM_Access:
             ppu.Sprite_Last_VRAM_Access_Free:ppu/Sprite_Last_VRAM_Access_Free:)
  string(REPLACE ":" ";" _row "${_row}")
  list(GET _row 0 _cart)
  list(GET _row 1 _file)
  list(LENGTH _row _fields)
  set(_failing)
  if(_fields GREATER 2)
    list(GET _row 2 _failing_list)
    set(_failing ${${_failing_list}})
  endif()
  set(_verdict r12)
  if(_fields GREATER 3)
    list(GET _row 3 _verdict)
  endif()
  gbaostrel_translated_cartridge(alyosha ${_cart} "${_aly}/${_file}.gba" ${_verdict} 300 KNOWN_FAILING ${_failing})
endforeach()

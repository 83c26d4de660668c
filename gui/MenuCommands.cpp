// SPDX-License-Identifier: MIT
// The main window's menu commands around the dialogs: choosing a database or custom part of
// an interface, the adapter settings with the control object made anew, the version box.
#include <QAction>
#include <QApplication>
#include <QComboBox>

#include <memory>

#include "control/TarvikControl.h"
#include "dialogs/I2cCustomDlg.h"
#include "dialogs/SelDeviceDlg.h"
#include "dialogs/SpiCustomDlg.h"
#include "dialogs/TarvikSettingDlg.h"
#include "dialogs/VersionDlg.h"
#include "flows/Operations.h"
#include "gui/ChipwrightDlg.h"
#include "gui/WindowFiles.h"

namespace chipwright {

void CChipwrightDlg::OnChoosePart(InterfaceKind interface) {
  const bool spi = interface == kInterfaceSpi;
  const bool current = m_state.m_interface == interface;
  CSelDeviceDlg select(m_state.m_deviceDatabase, interface,
                       spi ? kSpiSelectionTitle : kI2cSelectionTitle,
                       current ? m_state.m_manufacturerIndex : 0, current ? m_state.m_partIndex : 0,
                       *this, this);
  const int result = select.exec();
  if (result == kSelectionCancelled) return;
  if (result == kSelectionChosen) {
    if (!m_files->MayDiscardImage()) return;
    std::string reason;
    if (!SelectDatabasePart(m_state, interface, select.chosenManufacturer(), select.chosenPart(),
                            &reason)) {
      ShowMessage(reason, kProgramCaption, MessageIcon::kWarning);
      return;
    }
  } else {
    std::unique_ptr<QDialog> custom;
    if (spi)
      custom = std::make_unique<CSPICustomDlg>(m_state, *this, this);
    else
      custom = std::make_unique<CI2CCustomDlg>(m_state, *this, this);
    if (custom->exec() != QDialog::Accepted) {
      if (ConfirmCustomSelection(m_state)) ClearPartPanel();
      return;
    }
    if (!m_files->MayDiscardImage()) return;
    SelectCustomPart(m_state, interface);
  }
  ShowChosenPart(interface);
}

void CChipwrightDlg::ShowChosenPart(InterfaceKind interface) {
  const bool spi = interface == kInterfaceSpi;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // A simulated adapter holds the chosen part's chip, so that every button can be tried.
  if (m_options.simulate) {
    AttachSimulator();
    OnUnitChanged();
  }
  if (spi)
    ShowSpiPart();
  else
    ShowI2cPart();
  SetButtons(true, true, true, true, true);
  m_unitList->setEnabled(m_state.m_instrument == kInstrumentTarvik2);
  SetFileCommandsEnabled(true);
  QApplication::restoreOverrideCursor();
}

void CChipwrightDlg::OnAdapterSettings() {
  AdapterSettingValues values;
  values.Instrument = m_state.m_instrument;
  values.adapter = m_state.m_adapterSettings;
  values.AutoErase = m_state.m_autoErase;
  values.TarvikPowerCtrl = m_state.m_tarvikPowerCtrl;
  CTarvikSettingDlg dialog(values, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const AdapterSettingValues& chosen = dialog.values();
  m_state.m_instrument = chosen.Instrument;
  m_state.m_adapterSettings = chosen.adapter;
  m_state.m_autoErase = chosen.AutoErase;

  if (m_state.m_interface == kInterfaceI2c) {
    ShowAdapterSummary(kInterfaceI2c, m_state.m_instrument,
                       AdapterSummaryFor(kInterfaceI2c, m_state.m_adapterSettings, 0, 0));
  } else {
    const int mask = m_state.m_interface == kInterfaceSpi
                         ? EraseCommandMask(m_state.m_currentSpiDevice, m_state.m_currentSpiInstructions,
                                            m_state.m_currentEraseSet)
                         : 0;
    ShowAdapterSummary(kInterfaceSpi, m_state.m_instrument,
                       AdapterSummaryFor(m_state.m_interface, m_state.m_adapterSettings,
                                         m_state.m_autoErase, mask));
  }
  // The summary enables read and verify as the mode allows; with no part nothing may run.
  if (m_state.m_interface == kInterfaceNone) SetButtons(false, false, false, false, false);
  // A simulation follows the model chosen: its adapter holds the part's chip.
  if (m_options.simulate) {
    AttachSimulator();
    SetWindowCaption(m_caption);
  }
  // Made anew on every confirmation, also when the model did not change.
  CreateControlObject();
  m_control->m_unitId = m_state.m_selectedUnit;
}

void CChipwrightDlg::OnVersion() {
  CVersionDlg dialog(MakeVersionTexts(m_state), this);
  dialog.exec();
}

}  // namespace chipwright

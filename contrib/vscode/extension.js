// SPDX-License-Identifier: MIT
// The velk extension: starts velk-lsp for velk scripts and hands it the selection settings.
'use strict';

const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

// The one client of this window; undefined until activation and after deactivation.
let client;

// The server's settings, under the names velk-lsp reads ({"velk": {...}}).
function velkSettings() {
  const config = vscode.workspace.getConfiguration('velk');
  return { velk: { selection: config.get('selection', []), env: config.get('env', 'clean') } };
}

// Asks for the names as velk's command line takes them and stores them in the settings; the
// client passes the change on to the server as workspace/didChangeConfiguration.
async function chooseSelection() {
  const current = vscode.workspace.getConfiguration('velk').get('selection', []);
  const text = await vscode.window.showInputBox({
    prompt: 'Switches and configurations, as on velk\'s command line (office !debug)',
    value: current.join(' '),
  });
  if (text === undefined) {
    return;
  }
  const names = text.split(/\s+/).filter((name) => name.length > 0);
  // The workspace's settings where a folder is open; without one only the user's exist.
  const target = vscode.workspace.workspaceFolders
    ? vscode.ConfigurationTarget.Workspace
    : vscode.ConfigurationTarget.Global;
  await vscode.workspace.getConfiguration('velk').update('selection', names, target);
}

// Shows what the selection writes, as the server's velk.preview returns it; nothing is written.
async function showPreview() {
  const editor = vscode.window.activeTextEditor;
  if (!client || !editor || editor.document.languageId !== 'velk') {
    vscode.window.showInformationMessage('velk: open a velk script first');
    return;
  }
  const result = await client.sendRequest('workspace/executeCommand', {
    command: 'velk.preview',
    arguments: [editor.document.uri.toString()],
  });
  const doc = await vscode.workspace.openTextDocument({
    language: 'json',
    content: JSON.stringify(result, null, 2),
  });
  await vscode.window.showTextDocument(doc, { preview: true });
}

function activate(context) {
  const command = vscode.workspace.getConfiguration('velk').get('server.path', 'velk-lsp');
  const serverOptions = { command, args: ['--stdio'], transport: TransportKind.stdio };
  const clientOptions = {
    documentSelector: [{ language: 'velk' }],
    initializationOptions: velkSettings(),
    synchronize: { configurationSection: 'velk' },
  };
  client = new LanguageClient('velk', 'velk-lsp', serverOptions, clientOptions);
  context.subscriptions.push(
    vscode.commands.registerCommand('velk.chooseSelection', chooseSelection),
    vscode.commands.registerCommand('velk.showPreview', showPreview),
  );
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };

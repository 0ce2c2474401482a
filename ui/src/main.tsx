import { render } from 'preact';
import { App } from './app';
import { bridge } from './bridge';
import './styles.css';

const pageBridge = bridge();
pageBridge.connectEvents();
render(
  <App invoke={pageBridge.invoke} listen={pageBridge.listen} />,
  document.getElementById('root')!,
);
